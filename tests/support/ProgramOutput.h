// Runs a program (never through a shell) and collects both what it writes
// to standard output and to standard error, for tests of its messages.
#pragma once

#include <string>
#include <vector>

namespace larkspan::test {

struct ProgramOutput {
    int status = -1;  // exit status; -1 when it did not exit normally
    std::string out;
    std::string err;
};

// Waits at most 60 s, then kills the program.
ProgramOutput RunForOutput(const std::string& path, const std::vector<std::string>& args);

}  // namespace larkspan::test
