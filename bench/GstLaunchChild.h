// SPDX-License-Identifier: GPL-2.0-or-later
// gst-launch-1.0 -e running one description as a child process (started by
// the test support's GstLaunch, never through a shell), as the baseline a recording is measured
// against. Interrupt() is what a user's Ctrl+C does: SIGINT, after which -e
// sends end-of-stream and the process exits once the file is complete. Every
// wait is bounded; a child still running when its owner goes is killed.
#pragma once

#include "tests/support/Process.h"

#include <chrono>
#include <optional>
#include <string>
#include <sys/types.h>

class GstLaunchChild {
public:
    // The description is split into words at blanks (it holds no quoted
    // ones); standard output goes to /dev/null, errors stay on stderr.
    // Throws std::runtime_error when it cannot start.
    explicit GstLaunchChild(const std::string& description);

    pid_t Pid() const { return child_.Pid(); }
    // False once it has exited (its exit is then reaped).
    bool Running() { return child_.Running(); }
    // SIGINT, then waits up to bound for the exit: the seconds from the
    // signal to the exit, or nothing when it did not end within bound (it is
    // killed then).
    std::optional<double> Interrupt(std::chrono::milliseconds bound);
    // Its exit status once ended; -1 for a signal death or while it runs.
    int ExitStatus() const { return child_.ExitStatus(); }

private:
    larkspan::test::ChildProcess child_;
};

// description with "name=dump" followed by " location=<file>": the file
// sink of a graph description pointed at file.
std::string WithDumpLocation(std::string description, const std::string& file);
