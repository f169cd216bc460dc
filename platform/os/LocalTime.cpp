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
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    tm local{};
    localtime_r(&ts.tv_sec, &local);
    const double seconds = static_cast<double>(ts.tv_sec + local.tm_gmtoff) + (ts.tv_nsec / 1000000) / 1000.0;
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
