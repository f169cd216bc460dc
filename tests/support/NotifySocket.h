// SPDX-License-Identifier: GPL-2.0-or-later
// The service manager's end of its notification protocol, for tests that play
// the manager: a datagram socket bound to a path in a fresh directory, named
// to the program by NOTIFY_SOCKET. Each message is one datagram of NAME=value
// lines; every message read is kept, in order, with the time it was read.
#pragma once

#include "platform/os/UniqueFd.h"
#include "tests/support/ServerProcess.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace larkspan::test {

// Whether message holds line as one whole line.
bool HoldsLine(const std::string& message, const std::string& line);

class NotifySocket {
public:
    NotifySocket();

    // "NOTIFY_SOCKET=<path>", for a child's environment.
    std::string Environment() const { return "NOTIFY_SOCKET=" + path_; }
    const std::string& Path() const { return path_; }
    // How to start the server under this manager with the whole INI `ini`:
    // nothing is waited for, READY=1 says when it listens. environment:
    // "NAME=value" entries besides NOTIFY_SOCKET.
    ServerStart ServerUnderIt(const std::string& ini, const std::vector<std::string>& environment = {}) const;

    // Reads messages until one read from now on holds line; false after timeout.
    bool WaitFor(const std::string& line, std::chrono::milliseconds timeout = 20s);
    // Reads messages until done() holds (looked at before the first and after
    // each one); false after timeout.
    bool ReadUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);
    // Reads every message that comes within period.
    void ReadFor(std::chrono::milliseconds period);

    const std::vector<std::string>& Received() const { return received_; }
    // When each message of Received() was read.
    const std::vector<std::chrono::steady_clock::time_point>& ReadTimes() const { return readTimes_; }
    // Whether a message read so far holds line.
    bool Heard(const std::string& line) const;

private:
    // Reads one message if one comes within wait.
    void ReadOne(std::chrono::milliseconds wait);

    TempDir dir_;
    std::string path_;
    UniqueFd fd_;
    std::vector<std::string> received_;
    std::vector<std::chrono::steady_clock::time_point> readTimes_;
};

}  // namespace larkspan::test
