// SPDX-License-Identifier: GPL-2.0-or-later
#include "tests/support/NotifySocket.h"

#include "tests/support/Waiting.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cstring>
#include <stdexcept>

namespace larkspan::test {

// Receives datagrams on a Unix socket and searches them line by line. The waiting methods all go
// through ReadUntil, which calls ReadOne in short slices until its condition holds or time runs
// out. ReadOne appends to received_ and readTimes_ together, so one index names the same message
// in both.
bool HoldsLine(const std::string& message, const std::string& line)
{
    // The added line feeds let the first and last lines match as well, and keep READY=1 from
    // matching within READY=10.
    return ("\n" + message + "\n").find("\n" + line + "\n") != std::string::npos;
}

NotifySocket::NotifySocket() : path_(dir_ / "notify"), fd_(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0))
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address was zeroed and its last byte is left alone, so the path stays terminated.
    std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
    if (!fd_ || ::bind(fd_.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        throw std::runtime_error("cannot bind " + path_);
}

void NotifySocket::ReadOne(std::chrono::milliseconds wait)
{
    pollfd p{fd_.Get(), POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0)
        return;
    char buffer[4096];
    const ssize_t n = ::recv(fd_.Get(), buffer, sizeof buffer, MSG_DONTWAIT);
    // An empty datagram gives 0 and is not recorded.
    if (n <= 0)
        return;
    received_.emplace_back(buffer, static_cast<std::size_t>(n));
    readTimes_.push_back(std::chrono::steady_clock::now());
}

bool NotifySocket::ReadUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
    return WaitUntil(
        [&] {
            if (done())
                return true;
            // The short wait hands control back to WaitUntil even when no message comes.
            ReadOne(50ms);
            return done();
        },
        timeout, 0ms);
}

void NotifySocket::ReadFor(std::chrono::milliseconds period)
{
    (void)ReadUntil([] { return false; }, period);
}

bool NotifySocket::WaitFor(const std::string& line, std::chrono::milliseconds timeout)
{
    // Messages read before this call don't count; Heard is the one that searches those.
    const std::size_t from = received_.size();
    return ReadUntil(
        [&] {
            for (std::size_t i = from; i < received_.size(); ++i)
                if (HoldsLine(received_[i], line))
                    return true;
            return false;
        },
        timeout);
}

bool NotifySocket::Heard(const std::string& line) const
{
    for (const std::string& message : received_)
        if (HoldsLine(message, line))
            return true;
    return false;
}

ServerStart NotifySocket::ServerUnderIt(const std::string& ini, const std::vector<std::string>& environment) const
{
    ServerStart start{.iniRest = ini, .portInIni = false, .awaitListening = false, .environment = {Environment()}};
    start.environment.insert(start.environment.end(), environment.begin(), environment.end());
    return start;
}

}  // namespace larkspan::test
