// SPDX-License-Identifier: GPL-2.0-or-later
// A stand-in for a network capture device that streams over TCP, on a
// TLoopbackListener (one thread, one connection at a time, a port chosen by
// the system). Each connection gets the configured bytes in small
// paced pieces and is then held open, silent, until the peer closes it or
// the test resets it (SO_LINGER 0, then close: the reader sees an error, not
// an end of stream).
#pragma once

#include "tests/support/LoopbackListener.h"

#include <cstddef>
#include <mutex>
#include <string>

class TFakeStreamSource {
public:
    explicit TFakeStreamSource(std::string stream);
    TFakeStreamSource(const TFakeStreamSource&) = delete;
    TFakeStreamSource& operator=(const TFakeStreamSource&) = delete;

    int Port() const { return listener_.Port(); }
    // Connections that have received the whole stream so far.
    std::size_t Delivered() const;
    // Resets the connection being served; it must have been delivered.
    void ResetCurrent();

private:
    void ServeConnection(int fd);

    const std::string stream_;
    UniqueFd reset_;  // eventfd: reset the current connection
    mutable std::mutex mutex_;
    std::size_t delivered_ = 0;
    // Last: its thread ends before the members it uses go.
    TLoopbackListener listener_;
};
