// SPDX-License-Identifier: GPL-2.0-or-later
#include "server/CommandParsing.h"

#include <array>

void ParseStartCommand(const std::string& line, TSTartRec& record)
{
    if (!line.starts_with("START"))
        return;
    // For "START |5|x|a.mpg|y|" rest is " |5|x|a.mpg|y|", so field 1 is the blank before the first
    // bar and field 2 is "5".
    std::string rest = line.substr(5);
    const std::array<std::string*, 5> fields{&record.Field1, &record.Field2, &record.Field3, &record.Field4,
                                             &record.Field5};
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const std::size_t bar = rest.find('|');
        if (bar == std::string::npos) {
            // No bar: this field and, as rest keeps no bar, every later one is empty.
            fields[i]->clear();
            continue;
        }
        *fields[i] = rest.substr(0, bar);
        // Nothing reads rest after the fifth field, so text beyond its bar is ignored.
        if (i + 1 < fields.size())
            rest.erase(0, bar + 1);
    }
}

void SplitFirstField(std::string& rest, std::string& head)
{
    const std::size_t bar = rest.find('|');
    if (bar == std::string::npos) {
        head = std::move(rest);
        // A moved-from string has unspecified contents; this is what makes rest empty.
        rest.clear();
        return;
    }
    // "7|a|b.mpg" gives head "7" and leaves "a|b.mpg" in rest.
    head = rest.substr(0, bar);
    rest.erase(0, bar + 1);
}

std::string SizeReply(std::int64_t size)
{
    return std::to_string(size == 0 ? 200 : size);
}
