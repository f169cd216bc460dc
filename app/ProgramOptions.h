// SPDX-License-Identifier: GPL-2.0-or-later
// The command line of the server. None of it is needed: without options the
// program reads Larkspan.ini beside itself and starts with "Show debug info"
// unchecked. The toolkit's own options (-platform, -display, ...) are taken
// out of the command line by the toolkit before these are read.
#pragma once

#include "platform/os/ExitStatus.h"  // kExitUsage, for a command line that cannot be used

#include <optional>
#include <string>
#include <vector>

struct TProgramOptions {
    std::string IniFile{};     // --ini FILE: this INI instead of Larkspan.ini beside the program
    bool Verbose = false;      // --verbose: start with "Show debug info" checked
    bool ShowHelp = false;     // --help
    bool ShowVersion = false;  // --version
    bool CheckConfig = false;  // --check-config: list the INI's problems, then end
    bool PrintConfig = false;  // --print-config: print every setting and its source, then end
};

// Reads args (the arguments after the program name). Returns the options, or
// none with a message in error for an unknown option, a missing or repeated
// value, or an argument that is no option.
std::optional<TProgramOptions> ParseProgramOptions(const std::vector<std::string>& args, std::string& error);

// The text of --help.
std::string ProgramUsage();
