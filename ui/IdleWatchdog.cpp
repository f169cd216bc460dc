// The idle watchdog: a scheduler that has said nothing for more than 15 whole
// minutes has gone away, so the recording is stopped. Every non-empty command
// line counts as activity. The tick never refreshes LastActivity, so a silent
// scheduler gets one stop and one line per tick.
#include "app/Main.h"
#include "platform/log/DebugLog.h"

#include <cmath>
#include <cstdint>

namespace {
constexpr double kMinutesPerDay = 1440.0;
constexpr std::int64_t kIdleLimitMinutes = 15;
}

void TfrmMain::TouchActivity()
{
    LastActivity = IdleClock();
}

void TfrmMain::timIdleTimer()
{
    // Whole minutes in either direction: a clock set back counts as much as
    // one set forward.
    const auto minutes = static_cast<std::int64_t>(std::fabs(IdleClock() - LastActivity) * kMinutesPerDay);
    if (minutes <= kIdleLimitMinutes)
        return;
    StopRecording();
    DebugLog.Add("No activity for 15 minutes! All recordings stopped");
}
