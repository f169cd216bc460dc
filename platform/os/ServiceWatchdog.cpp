// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/os/ServiceWatchdog.h"

#include "platform/os/ServiceManager.h"

#include <systemd/sd-daemon.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The extensions alive now, in the order they were made (main thread only).
std::vector<const TWatchdogExtension*>& LiveExtensions()
{
    static std::vector<const TWatchdogExtension*> live;
    return live;
}

// Tells the manager to allow what is left of the longest live extension plus
// the normal interval from now on, and pings so that the allowance counts
// from now.
void SendAllowance(std::chrono::microseconds interval, Clock::time_point now)
{
    Clock::time_point end = now;
    for (const TWatchdogExtension* extension : LiveExtensions())
        end = std::max(end, extension->End());
    const auto allowed = std::chrono::ceil<std::chrono::microseconds>(end - now) + interval;
    NotifyServiceManager("WATCHDOG_USEC=" + std::to_string(allowed.count()) + "\nWATCHDOG=1");
}

}  // namespace

std::optional<std::chrono::microseconds> ServiceWatchdogInterval()
{
    // Read each time: cheap, and WATCHDOG_PID keeps a child that inherits the
    // variables from taking them as its own.
    std::uint64_t usec = 0;
    if (sd_watchdog_enabled(0, &usec) <= 0 || usec == 0)
        return std::nullopt;
    return std::chrono::microseconds(usec);
}

void PingServiceWatchdog()
{
    if (ServiceWatchdogInterval())
        NotifyServiceManager("WATCHDOG=1");
}

TWatchdogExtension::TWatchdogExtension(std::chrono::milliseconds wait)
{
    const Clock::time_point now = Clock::now();
    end_ = now + std::max(wait, std::chrono::milliseconds(0));
    LiveExtensions().push_back(this);
    if (const auto interval = ServiceWatchdogInterval())
        SendAllowance(*interval, now);
}

TWatchdogExtension::~TWatchdogExtension()
{
    auto& live = LiveExtensions();
    live.erase(std::remove(live.begin(), live.end(), this), live.end());
    try {
        if (const auto interval = ServiceWatchdogInterval())
            SendAllowance(*interval, Clock::now());
    } catch (...) {
        // Out of memory for the message: the manager only misses it.
    }
}
