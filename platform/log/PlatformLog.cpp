// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/log/PlatformLog.h"

#include "platform/log/DebugLog.h"
#include "platform/log/LogText.h"

#include <mutex>

namespace {

struct Route {
    std::mutex mutex;
    std::function<void(const std::string&)> testing;
    std::function<bool()> warningsWanted;
};

// Never destroyed, as the DebugLog it leads to: a pipeline's thread may
// still log while the process ends.
Route& TheRoute()
{
    union Immortal {
        Route route;
        Immortal() : route() {}
        ~Immortal() {}
    };
    static Immortal immortal;
    return immortal.route;
}

}  // namespace

namespace PlatformLog {

void Add(const std::string& line)
{
    std::function<void(const std::string&)> testing;
    {
        Route& route = TheRoute();
        std::lock_guard lock(route.mutex);
        // The copy stays valid if RouteForTesting replaces the function meanwhile, so the old one
        // may still get this line.
        testing = route.testing;
    }
    // Called outside the lock: a line may cause another.
    if (testing)
        testing(line);
    else
        DebugLog.Add(LogText(line));
}

void AddToStderr(const std::string& line)
{
    DebugLog.Echo(line);
}

bool WarningsWanted()
{
    std::function<bool()> wanted;
    {
        Route& route = TheRoute();
        std::lock_guard lock(route.mutex);
        wanted = route.warningsWanted;
    }
    // Calling an empty function would throw, so it is tested first.
    return wanted && wanted();
}

void SetWarningsWanted(std::function<bool()> wanted)
{
    Route& route = TheRoute();
    std::lock_guard lock(route.mutex);
    route.warningsWanted = std::move(wanted);
}

void RouteForTesting(std::function<void(const std::string&)> addLine)
{
    Route& route = TheRoute();
    std::lock_guard lock(route.mutex);
    route.testing = std::move(addLine);
}

}  // namespace PlatformLog
