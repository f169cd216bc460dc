// SPDX-License-Identifier: GPL-2.0-or-later
// The idle watchdog's minute: 60000 ms, unless a test's environment
// shortens it (LARKSPAN_TEST_IDLE_MINUTE=milliseconds, 1 to 60000; any
// other value is ignored), so that the real program's watchdog acts within
// a second. The tick and the silence it looks for stay 15 and more than 15
// such minutes. The variable's name says it is for nothing else. Read once.
#pragma once

#include <chrono>

std::chrono::milliseconds IdleMinute();
