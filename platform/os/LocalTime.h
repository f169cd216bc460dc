// SPDX-License-Identifier: GPL-2.0-or-later
// Local wall-clock time as a count of days since 1899-12-30 with the time of
// day as the fraction, millisecond resolution.
#pragma once

#include <chrono>
#include <string>

using TDateTime = double;

// The current local date and time.
TDateTime Now();

// when as a local date and time, in the time zone in force (TZ).
TDateTime LocalDateTime(std::chrono::system_clock::time_point when);

// The local time of day in the user's long time format (the locale's
// LC_TIME "%X"; 24-hour hours, minutes and seconds with colons where the
// locale has none), e.g. "14:05:09".
std::string LongTimeString();

// Blocks the calling thread.
void Sleep(int milliseconds);
