// SPDX-License-Identifier: GPL-2.0-or-later
// Starting another program (never through a shell), and running one to its
// end for its exit status and what it wrote. The one place where tests,
// their helpers and the benchmarks start a process.
#pragma once

#include "tests/support/Programs.h"

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

namespace larkspan::test {

// In SpawnOptions::descriptors: /dev/null in place of a descriptor.
constexpr int kDevNull = -2;

struct SpawnOptions {
    // argv[0] is looked up along PATH when it holds no '/'.
    std::vector<std::string> argv;
    // "NAME=value" entries, in place of any of the same name this process has.
    std::vector<std::string> environment{};
    // Names of this process's variables not passed on ("DISPLAY").
    std::vector<std::string> unset{};
    // Its working directory; empty: this process's.
    std::string directory{};
    // The child's descriptor -> the descriptor of this process it gets there
    // (or kDevNull). The rest of this process's standard descriptors are
    // inherited; everything else here is close-on-exec.
    std::map<int, int> descriptors{};
};

// Starts the program; its pid, for the caller to wait for. Throws
// std::runtime_error when it cannot start.
pid_t Spawn(const SpawnOptions& options);

// A started child this object owns: reaped once it has ended, and killed
// (SIGKILL) and reaped when the owner lets it go while it still runs. The
// one owner of a child's pid in tests and benchmarks.
class ChildProcess {
public:
    ChildProcess() = default;
    explicit ChildProcess(pid_t pid) : pid_(pid) {}
    ~ChildProcess() { Kill(); }
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;

    // -1 once it has been reaped.
    pid_t Pid() const { return pid_; }
    // False once it has ended (it is reaped then).
    bool Running();
    // Its exit status once it has ended normally; -1 for a signal death or
    // while it runs.
    int ExitStatus() const { return exitStatus_; }
    // Waits up to bound for its end, calling meanwhile (when given) every
    // round of `poll`; true when it has ended.
    bool WaitForEnd(std::chrono::milliseconds bound, std::chrono::milliseconds poll = std::chrono::milliseconds(10),
                    const std::function<void()>& meanwhile = {});
    // Sends signal, then WaitForEnd.
    bool SignalAndWait(int signal, std::chrono::milliseconds bound,
                       std::chrono::milliseconds poll = std::chrono::milliseconds(10),
                       const std::function<void()>& meanwhile = {});
    // SIGTERM, and SIGKILL when it has not ended within bound.
    void Terminate(std::chrono::milliseconds bound = std::chrono::seconds(10));
    // SIGKILL and reaps it; nothing when it has ended.
    void Kill();

private:
    pid_t pid_ = -1;
    int exitStatus_ = -1;
};

// The first line (without its LF) that writer writes into fd, the read end
// of a pipe whose write end this process no longer holds, as a program tells
// where it listens (Xvfb -displayfd, dbus-daemon --print-address). Empty
// when writer ends, or bound passes, before a whole line came.
std::string ReadFirstLine(int fd, ChildProcess& writer, std::chrono::milliseconds bound);

// gst-launch-1.0 -q, then options, then the description's blank-separated
// words; its standard output to out (/dev/null unless told), its errors to
// /dev/null too when quiet.
pid_t GstLaunch(const std::string& description, const std::vector<std::string>& options = {}, bool quiet = false,
                int out = kDevNull);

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

// larkspan-graph run to its end with `args`.
inline ProgramOutput RunGraphTool(const std::vector<std::string>& args) { return RunForOutput(GraphToolProgram(), args); }

}  // namespace larkspan::test
