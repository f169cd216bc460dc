// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/os/LocalTime.h"

#include <chrono>
#include <ctime>
#include <thread>

namespace {
constexpr double kUnixEpochAsDateTime = 25569.0;  // 1970-01-01
constexpr double kSecondsPerDay = 86400.0;
}

TDateTime Now()
{
    return LocalDateTime(std::chrono::system_clock::now());
}

// Shifts the time by the zone's offset, then scales seconds to days: local 1970-01-01 06:00 is
// 21600 seconds, a quarter day, giving 25569.25.
TDateTime LocalDateTime(std::chrono::system_clock::time_point when)
{
    using namespace std::chrono;
    const auto sinceEpoch = floor<milliseconds>(when.time_since_epoch());
    // floor rounds down before 1970 too, so the millisecond remainder is never negative: -1 ms
    // becomes second -1 plus 999 ms.
    const auto wholeSeconds = floor<seconds>(sinceEpoch);
    const std::time_t t = static_cast<std::time_t>(wholeSeconds.count());
    tm local{};
    localtime_r(&t, &local);
    // tm_gmtoff is the offset in force at that moment, daylight saving included.
    const double seconds = static_cast<double>(t + local.tm_gmtoff) + (sinceEpoch - wholeSeconds).count() / 1000.0;
    return kUnixEpochAsDateTime + seconds / kSecondsPerDay;
}

std::string LongTimeString()
{
    const std::time_t now = std::time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    char buffer[64];
    // In the C/POSIX locale %X is already "%H:%M:%S".
    const std::size_t n = std::strftime(buffer, sizeof buffer, "%X", &local);
    if (n == 0)
        return {};
    return std::string(buffer, n);
}

void Sleep(int milliseconds)
{
    if (milliseconds > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}
