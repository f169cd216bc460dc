// larkspan --check-config: reads the INI as the server does and says, for an
// operator, what the server would run with, without starting it. Start-up
// itself stays silent about the values.
#pragma once

#include "app/ProgramOptions.h"

#include <ostream>
#include <string>

// Writes one line per setting (its value and where it came from: the file's
// line, or the default because the key is missing or its value did not
// convert), one per section or key the server does not read (the known name
// a typo most likely meant beside it), and the graph file's outcome: loaded
// as the server loads it, with its dump filter named. The Girder password is
// only said to be set or not. exeDir: the program's directory with its
// trailing '/'. Returns 0 when every value converted and the graph loads
// with a dump filter, 1 otherwise.
int CheckConfiguration(const TProgramOptions& options, const std::string& exeDir, std::ostream& out);
