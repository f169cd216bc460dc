// SPDX-License-Identifier: GPL-2.0-or-later
#include "tests/support/LogLines.h"

#include "platform/log/DebugLog.h"

#include <sstream>

namespace larkspan::test {

// Splits text into lines and filters the log: a mark keeps the log's count, and NewLines narrows
// what LinesSince gives for it by prefix.
std::vector<std::string> TextLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

LogMark::LogMark() : start_(DebugLog.Count()) {}

void LogMark::Reset()
{
    start_ = DebugLog.Count();
}

std::vector<std::string> LogMark::NewLines(const std::string& prefix) const
{
    std::vector<std::string> lines;
    // The default empty prefix matches every line, so nothing is filtered out then.
    for (std::string& line : DebugLog.LinesSince(start_))
        if (line.starts_with(prefix))
            lines.push_back(std::move(line));
    return lines;
}

}  // namespace larkspan::test
