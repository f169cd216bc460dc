// SPDX-License-Identifier: GPL-2.0-or-later
// Programs that a test's tuner script leaves running after it ends, as zap
// programs do: each started by the script in a process group of its own
// (setsid), its pid appended to a file the test names. The test ends every
// one of them, with its group, at the latest when the object goes.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace larkspan::test {

class LeftBehind {
public:
    // pidFile: where the scripts append the pids, one a line.
    explicit LeftBehind(std::string pidFile);
    ~LeftBehind();  // KillAll
    LeftBehind(const LeftBehind&) = delete;
    LeftBehind& operator=(const LeftBehind&) = delete;

    // The shell lines that start `command` so (in the background, in a group
    // of its own) and note its pid; for a tuner script.
    std::string StartLine(const std::string& command) const;
    // The same for a command that makes a session of its own (TickingWriter
    // does): one program fewer to start.
    std::string StartLineOfSessionLeader(const std::string& command) const;

    // Every pid noted so far.
    std::vector<pid_t> Pids() const;
    // How many of them still run (a zombie whose parent has not reaped it
    // yet counts as ended).
    int Living() const;
    // SIGKILL to the group of each, and waits until none runs (bounded).
    void KillAll();

private:
    std::string pidFile_;
};

// A command that makes a session of its own and writes a line ("tick N")
// every 5 ms until it is killed or its output closes.
std::string TickingWriter();

}  // namespace larkspan::test
