// SPDX-License-Identifier: GPL-2.0-or-later
// The recording's account in a server's log: the line each recording gets
// when it begins ("Recording into FILE began...") and when it ends
// ("Recording into FILE ended by ...").
#pragma once

#include <string>
#include <vector>

namespace larkspan::test {

bool IsAccountLine(const std::string& line);
// The account's lines of log, in order.
std::vector<std::string> AccountLines(const std::string& log);
// log without them, each other line as it was.
std::string WithoutAccountLines(const std::string& log);

}  // namespace larkspan::test
