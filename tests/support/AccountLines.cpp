// SPDX-License-Identifier: GPL-2.0-or-later
#include "tests/support/AccountLines.h"

#include <sstream>

namespace larkspan::test {

// Sorts a log's lines with one test, so that each line goes to exactly one of AccountLines and
// WithoutAccountLines.
bool IsAccountLine(const std::string& line)
{
    return line.starts_with("Recording into ") &&
           (line.find(" began") != std::string::npos || line.find(" ended by ") != std::string::npos);
}

std::vector<std::string> AccountLines(const std::string& log)
{
    std::vector<std::string> lines;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);)
        if (IsAccountLine(line))
            lines.push_back(line);
    return lines;
}

std::string WithoutAccountLines(const std::string& log)
{
    std::string kept;
    std::istringstream in(log);
    // getline drops the line end and the loop puts one back, so a last kept line without a newline
    // gains one.
    for (std::string line; std::getline(in, line);)
        if (!IsAccountLine(line))
            kept += line + "\n";
    return kept;
}

}  // namespace larkspan::test
