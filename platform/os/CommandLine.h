// SPDX-License-Identifier: GPL-2.0-or-later
// A command line with no separate program name, taken apart the way the
// Windows loader takes an unquoted path with blanks: the program is the
// first blank-ended prefix that names an executable regular file, and what
// follows it is split at blanks into arguments. No quoting, no shell.
#pragma once

#include "platform/com/Com.h"

#include <string>
#include <vector>

struct TCommandLine {
    std::string Program;                 // the executable file, as found
    std::vector<std::string> Arguments;  // not counting the program
};

// A prefix without '/' is looked for in applicationDir (with its trailing
// '/') and then along PATH; one with '/' is taken as a path. Returns S_OK,
// or the errno result for no program: EACCES when a prefix names a regular
// file that may not be executed, else ENOENT.
HRESULT SplitCommandLine(const std::string& commandLine, const std::string& applicationDir, TCommandLine& out);
