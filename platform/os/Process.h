// SPDX-License-Identifier: GPL-2.0-or-later
// TChildProcess: one child program started without a shell, and its reaping.
//
// The process's one watcher thread (platform/os/ChildWatcher.h) waits for
// every child's end and reaps it, so no zombie is ever left and no SIGCHLD
// handler or process-wide wait is involved. Whoever owns the object may wait
// for the end with a time-out; an owner that stops waiting (or goes away)
// leaves the child to the watcher. Nothing ever stops the child: one still
// running when this process exits runs on.
//
// A child started with a TChildOutput writes its standard output and error
// into pipes that the watcher reads, line by line, bounded
// (platform/os/ChildOutput.h). The end is told once the child's status is
// read and what it wrote before it ended is taken; a program it left
// running that holds the pipes delays nothing, and its lines keep coming
// through the same TChildOutput while it writes.
#pragma once

#include "platform/com/Com.h"
#include "platform/os/ChildOutput.h"
#include "platform/os/CommandLine.h"

#include <chrono>
#include <memory>
#include <string>
#include <sys/types.h>

class TChildEnd;
enum class TChildState;

class TChildProcess {
public:
    TChildProcess();
    // Leaves a running child, and pipes still held, to the watcher.
    ~TChildProcess();
    TChildProcess(const TChildProcess&) = delete;
    TChildProcess& operator=(const TChildProcess&) = delete;

    // Starts commandLine.Program with its arguments in directory (empty: this
    // process's own), with this process's environment and standard input,
    // output and error and no other descriptor, default signal handling and
    // an empty signal mask. With output.line given, standard output and error
    // are pipes read into it instead. S_OK, or the errno result of the failed
    // start (E_OUTOFMEMORY, or the watcher's errno result, when it has no
    // watcher: then nothing is started). Once per object.
    HRESULT Start(const TCommandLine& commandLine, const std::string& directory, TChildOutput output = {});

    // Waits at most timeout for the child to end; true once its status is
    // read and what it wrote until then is taken (at once after a failed
    // start).
    bool WaitFor(std::chrono::milliseconds timeout);

    pid_t Pid() const;
    // Where the watcher stands with it (platform/os/ChildWatcher.h); Gone
    // before a start.
    TChildState State() const;

private:
    std::shared_ptr<TChildEnd> end_;
    pid_t pid_ = -1;
};
