// SPDX-License-Identifier: GPL-2.0-or-later
// The yardstick: the least a thread-per-connection line server can do. It
// reads LF-ended lines and answers each with "OK" CR LF, with nothing handed
// to another thread.
#pragma once

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

class EchoServer {
public:
    EchoServer();  // listens on an ephemeral loopback port
    ~EchoServer();
    EchoServer(const EchoServer&) = delete;
    EchoServer& operator=(const EchoServer&) = delete;
    int Port() const { return port_; }

private:
    void Listen();
    void Serve(int fd);

    int listenFd_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;
    std::vector<int> open_;             // guarded by mutex_
    std::vector<std::thread> threads_;  // listener thread only
    std::thread listener_;
};
