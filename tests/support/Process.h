// Running another program to its end (never through a shell): its exit
// status, and what it wrote.
#pragma once

#include <string>
#include <vector>

namespace larkspan::test {

// Runs argv[0] (looked up along PATH when it has no '/') with the rest as
// its arguments and waits for it, at most 60 s before it is killed. Its
// standard output goes to *out and its standard error to *err when given,
// otherwise they are the test's own. Returns its exit status; -1 when it
// could not start or did not exit normally.
int RunProgram(const std::vector<std::string>& argv, std::string* out = nullptr, std::string* err = nullptr);

// RunProgram with both outputs kept, for tests of a program's messages.
struct ProgramOutput {
    int status = -1;
    std::string out;
    std::string err;
};
inline ProgramOutput RunForOutput(const std::string& path, const std::vector<std::string>& args)
{
    std::vector<std::string> argv{path};
    argv.insert(argv.end(), args.begin(), args.end());
    ProgramOutput result;
    result.status = RunProgram(argv, &result.out, &result.err);
    return result;
}

}  // namespace larkspan::test
