// SPDX-License-Identifier: GPL-2.0-or-later
#include "bench/ServerProbe.h"

#include <dirent.h>
#include <sys/resource.h>

#include <fstream>
#include <stdexcept>
#include <thread>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto kIoTimeout = 10s;

// The listen backlog is 5: before the next connect, let the server's
// listener catch up (each accepted connection is one more thread).
void PaceConnect(pid_t server, long threadsBefore, int connected)
{
    const auto deadline = Clock::now() + 2s;
    // Lets up to three connections still lack their thread, which keeps the backlog of 5 from
    // filling: with 10 threads before and 8 connected, it waits for 15. After 2 s the connect goes
    // ahead regardless.
    while (StatusValue(server, "Threads") < threadsBefore + connected - 3 && Clock::now() < deadline)
        std::this_thread::sleep_for(50us);
}

}  // namespace

std::vector<LineClient> Connect(pid_t server, int port, int count, Clock::duration budget)
{
    std::vector<LineClient> clients;
    clients.reserve(static_cast<std::size_t>(count));
    const long threadsBefore = StatusValue(server, "Threads");
    // The budget is checked between attempts only, so the last one may run past it by its pacing
    // and connect time.
    const auto deadline = Clock::now() + budget;
    for (int i = 0; i < count && Clock::now() < deadline; ++i) {
        PaceConnect(server, threadsBefore, i);
        try {
            clients.emplace_back(port, kIoTimeout);
        } catch (const std::exception&) {
            // The connections made so far are still returned; the caller sees the shortfall in the
            // size.
            break;
        }
    }
    return clients;
}

std::string LoadAverage()
{
    std::ifstream in("/proc/loadavg");
    std::string oneMinute;
    in >> oneMinute;
    return oneMinute;
}

void RaiseOpenFileLimit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}
