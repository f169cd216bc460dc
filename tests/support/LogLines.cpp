#include "tests/support/LogLines.h"

#include "platform/log/DebugLog.h"

namespace larkspan::test {

LogMark::LogMark() : start_(DebugLog.Count()) {}

void LogMark::Reset()
{
    start_ = DebugLog.Count();
}

std::vector<std::string> LogMark::NewLines(const std::string& prefix) const
{
    const std::vector<std::string> all = DebugLog.Lines();
    std::vector<std::string> lines;
    for (std::size_t i = start_; i < all.size(); ++i)
        if (all[i].starts_with(prefix))
            lines.push_back(all[i]);
    return lines;
}

}  // namespace larkspan::test
