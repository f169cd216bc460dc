// SPDX-License-Identifier: GPL-2.0-or-later
// A stand-in for the Girder event server on a TLoopbackListener (one
// thread, one connection at a time, a port chosen by the system). It
// answers the greeting line with the challenge bytes and the answer line
// with the verdict bytes, exactly as configured, and records every byte it
// receives on each connection.
#pragma once

#include "tests/support/LoopbackListener.h"

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

struct TGirderScript {
    std::string challenge = "1234567890\n";  // sent after the first line
    std::string verdict = "accept\n";        // sent after the second line
    bool silent = false;                      // accept connections, never answer
    std::size_t hangUpAfterLines = 0;         // close after this many lines; 0: never
};

class TFakeGirderServer {
public:
    explicit TFakeGirderServer(TGirderScript script = {});
    TFakeGirderServer(const TFakeGirderServer&) = delete;
    TFakeGirderServer& operator=(const TFakeGirderServer&) = delete;

    int Port() const { return listener_.Port(); }
    // The bytes received so far on each connection, in the order accepted.
    std::vector<std::string> Received() const;
    // Connections that have ended, by the client or by DropCurrent.
    std::size_t Finished() const;
    // Closes the connection being served from the server's side.
    void DropCurrent();

private:
    void Serve(UniqueFd connection);
    void ServeConnection(int fd);

    TGirderScript script_;
    UniqueFd drop_;  // eventfd: drop the current connection
    mutable std::mutex mutex_;
    std::vector<std::string> received_;
    std::size_t finished_ = 0;
    // Last: its thread ends before the members it uses go.
    TLoopbackListener listener_;
};
