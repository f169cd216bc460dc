// SPDX-License-Identifier: GPL-2.0-or-later
// The service manager's watchdog (systemd's WatchdogSec=): while the manager
// has enabled it for this process, it restarts the service unless WATCHDOG=1
// arrives within every interval. The main thread's event loop pings it, so a
// hung main thread ends in a restart; a wait that may rightly hold the main
// thread longer extends the interval while it lasts (TWatchdogExtension).
// Without a watchdog for this process nothing is sent.
//
// Main thread only: a ping vouches for that thread, and the extensions in
// force are kept without a lock.
#pragma once

#include <chrono>
#include <optional>

// The interval the manager allows between pings, as it set it for this
// process (WATCHDOG_USEC, with WATCHDOG_PID unset or this process's id);
// nothing when the watchdog is off for it.
std::optional<std::chrono::microseconds> ServiceWatchdogInterval();

// WATCHDOG=1, when the watchdog is on.
void PingServiceWatchdog();

// While it lives, the manager allows `wait` more than the normal interval
// before the next ping: made, it sends WATCHDOG_USEC=<wait + interval> and a
// ping; ended, WATCHDOG_USEC=<interval> and a ping. Nested extensions keep
// the one that ends last in force: each message allows what is left of the
// longest extension still alive, plus the interval. Put one around each wait
// that may hold the main thread longer than the interval, with the longest
// time that wait may take.
class TWatchdogExtension {
public:
    explicit TWatchdogExtension(std::chrono::milliseconds wait);
    ~TWatchdogExtension();
    TWatchdogExtension(const TWatchdogExtension&) = delete;
    TWatchdogExtension& operator=(const TWatchdogExtension&) = delete;

    std::chrono::steady_clock::time_point End() const { return end_; }

private:
    std::chrono::steady_clock::time_point end_;
};
