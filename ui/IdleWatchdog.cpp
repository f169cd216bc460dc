// SPDX-License-Identifier: GPL-2.0-or-later
// The idle watchdog: a scheduler that has said nothing for more than 15 whole
// minutes has gone away, so the recording is stopped. Every non-empty command
// line counts as activity. The tick never refreshes the time of the last
// activity, so a silent scheduler gets one stop and one line per tick.
// Silence is measured on the monotonic clock: the wall clock jumps when
// daylight saving time begins or ends, or when someone sets it, and a
// scheduler that polls every few minutes would then look silent for an hour.
#include "app/Main.h"
#include "platform/log/DebugLog.h"
#include "ui/IdleMinute.h"

#include <chrono>

// The line is the users' own wording and names the limit.
static_assert(TfrmMain::kIdleLimit == std::chrono::minutes(15));

void TfrmMain::TouchActivity()
{
    LastActivity = IdleClock();
    LastActivityMonotonic = MonotonicClock();
}

void TfrmMain::timIdleTimer()
{
    // Whole minutes of silence.
    const auto silent = (MonotonicClock() - LastActivityMonotonic) / IdleMinute();
    if (silent <= kIdleLimit / std::chrono::minutes(1))
        return;
    StopRecording("the idle watchdog");
    DebugLog.Add("No activity for 15 minutes! All recordings stopped");
}
