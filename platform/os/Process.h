// TChildProcess: one child program started without a shell, and its reaping.
//
// Each child has a watcher thread of its own that starts it and then blocks
// in waitpid for exactly that pid. Whoever owns the object may wait for the
// end with a time-out; when the owner stops waiting (or goes away) the
// watcher stays behind and reaps the child whenever it ends, so no zombie is
// ever left and no SIGCHLD handler or process-wide wait is involved. Nothing
// ever stops the child: one still running when this process exits runs on.
//
// A child started with a TChildOutput writes its standard output and error
// into pipes that the watcher reads, line by line, bounded: lines are cut at
// kMaxLineBytes and at most kMaxBytes are taken; the rest is read and
// dropped, so a child that prints without end never blocks on a full pipe.
#pragma once

#include "platform/com/Com.h"
#include "platform/os/CommandLine.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <sys/types.h>
#include <thread>

// One line of a child's output.
struct TOutputLine {
    bool error = false;  // from its standard error, else from its standard output
    std::string text;    // without its LF (and a CR before it); a last line may have none
    bool cut = false;    // it was longer than kMaxLineBytes: the rest of it was dropped
};

// Where a child's output goes, on the child's watcher thread, which may run
// on after the TChildProcess is gone: what the functions use must outlive it.
struct TChildOutput {
    static constexpr std::size_t kMaxLineBytes = 1024;
    static constexpr std::size_t kMaxBytes = 64 * 1024;  // of lines taken, per child
    // Each line, in the order read (the two streams interleaved as they come).
    std::function<void(const TOutputLine&)> line;
    // Once, when more comes after kMaxBytes were taken: nothing more is taken.
    std::function<void()> dropped;
};

class TChildProcess {
public:
    // How long the output is waited for after the child ended, while
    // something it started holds the pipes open (a program left running in
    // the background): then WaitFor answers, and the pipes are read on until
    // whoever holds them lets go.
    static constexpr std::chrono::milliseconds kOutputGrace{1000};

    TChildProcess() = default;
    // Joins the watcher once it is done; leaves a running child, or a pipe
    // still held past kOutputGrace, to it.
    ~TChildProcess();
    TChildProcess(const TChildProcess&) = delete;
    TChildProcess& operator=(const TChildProcess&) = delete;

    // Starts commandLine.Program with its arguments in directory (empty: this
    // process's own), with this process's environment and standard input,
    // output and error and no other descriptor, default signal handling and
    // an empty signal mask. With output.line given, standard output and error
    // are pipes read into it instead. S_OK, or the errno result of the failed
    // start. Once per object.
    HRESULT Start(const TCommandLine& commandLine, const std::string& directory, TChildOutput output = {});

    // Waits at most timeout for the child to end; true once it has ended and
    // its output is taken (or kOutputGrace has passed since its end).
    bool WaitFor(std::chrono::milliseconds timeout);

    pid_t Pid() const;

private:
    struct State;
    std::shared_ptr<State> state_;
    std::thread watcher_;
};
