// SPDX-License-Identifier: GPL-2.0-or-later
// Time as it passes, whatever the wall clock is set to: neither a change of
// daylight saving time nor the clock being set moves it.
#pragma once

#include <chrono>

// Time since the system started, time spent suspended included, in
// milliseconds; it only ever grows.
std::chrono::milliseconds MonotonicNow();
