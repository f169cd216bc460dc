// SPDX-License-Identifier: GPL-2.0-or-later
// What the fakes of outside parties share: a listening socket on 127.0.0.1
// (port chosen by the system) and one thread that accepts a connection and
// serves it, one at a time, until the listener ends.
#pragma once

#include "platform/os/UniqueFd.h"

#include <functional>
#include <string>
#include <thread>

class TLoopbackListener {
public:
    // serve gets each accepted connection on the listener's thread; it
    // returns to take the next one, and must return once StopFd() is
    // readable. what names the fake in the error when it cannot listen.
    TLoopbackListener(const std::string& what, int backlog, std::function<void(UniqueFd)> serve);
    // Makes StopFd() readable and waits for the thread.
    ~TLoopbackListener();
    TLoopbackListener(const TLoopbackListener&) = delete;
    TLoopbackListener& operator=(const TLoopbackListener&) = delete;

    int Port() const { return port_; }
    // An eventfd, readable once the listener is ending.
    int StopFd() const { return stop_.Get(); }

private:
    void Run();

    std::function<void(UniqueFd)> serve_;
    UniqueFd listener_;
    UniqueFd stop_;
    int port_ = 0;
    std::thread thread_;
};
