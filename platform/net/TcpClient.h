// SPDX-License-Identifier: GPL-2.0-or-later
// A blocking TCP client: connect (resolving host names), write bytes, read
// one LF-ended line. Every call blocks the calling thread for at most its
// time-out, and every failure raises ESocketError with a message that says
// what failed and where. The socket is close-on-exec and writes never raise
// SIGPIPE.
#pragma once

#include "platform/net/LineBuffer.h"
#include "platform/os/UniqueFd.h"

#include <string>
#include <string_view>

class TIdTCPClient {
public:
    TIdTCPClient(std::string host, int port);
    // Closes the socket if it is still open.
    ~TIdTCPClient();
    TIdTCPClient(const TIdTCPClient&) = delete;
    TIdTCPClient& operator=(const TIdTCPClient&) = delete;

    // Bounds in milliseconds: the whole of Connect (all resolved addresses
    // together), each ReadLn, each Write.
    int ConnectTimeout = 10000;
    int ReadTimeout = 10000;
    int WriteTimeout = 10000;

    // A dotted IPv4 address is used as it is; anything else is resolved.
    // Closes a previous connection first.
    void Connect();
    // Writes all of bytes. A connection that the peer has already closed
    // fails here with code 10054 instead of swallowing the bytes.
    void Write(std::string_view bytes);
    // The next line as TLineBuffer frames it; bytes after its LF stay for
    // the next call. A line past kMaxLineBytes fails with EMSGSIZE.
    std::string ReadLn();
    void Disconnect() noexcept;
    bool Connected() const { return static_cast<bool>(fd_); }

private:
    std::string Where() const;
    void RaiseIfPeerClosed();

    std::string host_;
    int port_;
    UniqueFd fd_;
    TLineBuffer lines_;
};
