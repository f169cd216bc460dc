// SPDX-License-Identifier: GPL-2.0-or-later
#include "ui/IdleMinute.h"

#include <cstdlib>
#include <string>

// Gives the idle watchdog its unit of time, worked out in a static's initializer on the first
// call, so later changes to the environment have no effect.
std::chrono::milliseconds IdleMinute()
{
    static const std::chrono::milliseconds minute = [] {
        const std::chrono::milliseconds real = std::chrono::minutes(1);
        const char* text = std::getenv("LARKSPAN_TEST_IDLE_MINUTE");
        if (!text || !*text)
            return real;
        char* end = nullptr;
        const long value = std::strtol(text, &end, 10);
        // "500ms" stops the parse at "m" and is refused; an overflowing number comes back as
        // LONG_MAX or LONG_MIN, which the range check refuses.
        if (*end != '\0' || value < 1 || value > real.count())
            return real;
        return std::chrono::milliseconds(value);
    }();
    return minute;
}
