// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/text/DurationText.h"

#include <cstdio>

// Turns durations into short texts with their unit; a bound stays exact, so 5000 ms gives "5 s"
// but 1500 ms gives "1500 ms".
std::string BoundText(std::chrono::milliseconds bound)
{
    if (bound.count() % 1000 == 0)
        return std::to_string(bound.count() / 1000) + " s";
    return std::to_string(bound.count()) + " ms";
}

std::string SecondsText(std::chrono::steady_clock::duration span)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", std::chrono::duration<double>(span).count());
    return text;
}

std::string WholeSecondsText(std::chrono::steady_clock::duration span)
{
    // The cast drops the fraction: 7.96 s gives "7 s" here, but "8.0 s" from SecondsText.
    return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(span).count()) + " s";
}
