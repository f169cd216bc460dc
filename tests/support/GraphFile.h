// SPDX-License-Identifier: GPL-2.0-or-later
// Graph files for tests, written in-process by the writer the server, the
// graph tool and the fuzzer share.
#pragma once

#include "tests/support/TempDir.h"

#include <string>

namespace larkspan::test {

// Writes graphFile holding description as it is, a description that does not
// load too (for the tests of such files); throws when it cannot be written.
void SaveGraph(const std::string& graphFile, const std::string& description);

// The [Graph] section of a server's INI whose graph is description, saved as
// DIR/rec.grf; `more` follows FileName in the section.
std::string GraphIni(const TempDir& dir, const std::string& description, const std::string& more = {});

}  // namespace larkspan::test
