// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/os/MonotonicTime.h"

#include <ctime>

std::chrono::milliseconds MonotonicNow()
{
    // The boot-time clock also runs while the system sleeps: a scheduler
    // that was silent through a suspend was silent for that long.
    timespec ts{};
    clock_gettime(CLOCK_BOOTTIME, &ts);
    return std::chrono::seconds(ts.tv_sec) + std::chrono::milliseconds(ts.tv_nsec / 1000000);
}
