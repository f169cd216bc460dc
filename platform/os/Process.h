// TChildProcess: one child program started without a shell, and its reaping.
//
// Each child has a watcher thread of its own that starts it and then blocks
// in waitpid for exactly that pid. Whoever owns the object may wait for the
// end with a time-out; when the owner stops waiting (or goes away) the
// watcher stays behind and reaps the child whenever it ends, so no zombie is
// ever left and no SIGCHLD handler or process-wide wait is involved. Nothing
// ever stops the child: one still running when this process exits runs on.
#pragma once

#include "platform/com/Com.h"
#include "platform/os/CommandLine.h"

#include <chrono>
#include <memory>
#include <string>
#include <sys/types.h>
#include <thread>

class TChildProcess {
public:
    TChildProcess() = default;
    // Leaves a running child to its watcher.
    ~TChildProcess();
    TChildProcess(const TChildProcess&) = delete;
    TChildProcess& operator=(const TChildProcess&) = delete;

    // Starts commandLine.Program with its arguments in directory (empty: this
    // process's own), with this process's environment and standard input,
    // output and error and no other descriptor, default signal handling and
    // an empty signal mask. S_OK, or the errno result of the failed start.
    // Once per object.
    HRESULT Start(const TCommandLine& commandLine, const std::string& directory);

    // Waits at most timeout for the child to end; true once it has ended.
    bool WaitFor(std::chrono::milliseconds timeout);

    pid_t Pid() const;

private:
    struct State;
    std::shared_ptr<State> state_;
    std::thread watcher_;
};
