// SPDX-License-Identifier: GPL-2.0-or-later
// Durations in words for log lines, one wording each: a bound as it was
// set, a span measured to a tenth of a second, a span in whole seconds.
#pragma once

#include <chrono>
#include <string>

// "5 s", or "250 ms" for a bound that is not a whole number of seconds.
std::string BoundText(std::chrono::milliseconds bound);

// "3.2 s"
std::string SecondsText(std::chrono::steady_clock::duration span);

// "7 s": whole seconds, rounded down.
std::string WholeSecondsText(std::chrono::steady_clock::duration span);
