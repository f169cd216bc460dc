// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/os/Process.h"

#include "platform/os/ChildWatcher.h"
#include "platform/os/UniqueFd.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <system_error>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

// Pairs each init with its destroy, so that the early returns in Spawn release both; copies are
// barred because each would destroy the same objects.
class SpawnSetup {
public:
    SpawnSetup()
    {
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawnattr_init(&attributes);
    }
    ~SpawnSetup()
    {
        ::posix_spawnattr_destroy(&attributes);
        ::posix_spawn_file_actions_destroy(&actions);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
};

// The child's standard output and error when they are pipes: the write
// ends, -1 for none.
struct ChildOutputEnds {
    int out = -1;
    int err = -1;
};

// posix_spawn's own error number; pid set on success.
int Spawn(const TCommandLine& commandLine, const std::string& directory, const ChildOutputEnds& ends, pid_t& pid)
{
    SpawnSetup setup;
    int rc = 0;
    if (!directory.empty() && (rc = ::posix_spawn_file_actions_addchdir_np(&setup.actions, directory.c_str())) != 0)
        return rc;
    // The copies on 1 and 2 lose close-on-exec; the ends themselves are at 3
    // or above (OutputPipe), so closefrom takes them.
    if (ends.out >= 0 && (rc = ::posix_spawn_file_actions_adddup2(&setup.actions, ends.out, 1)) != 0)
        return rc;
    if (ends.err >= 0 && (rc = ::posix_spawn_file_actions_adddup2(&setup.actions, ends.err, 2)) != 0)
        return rc;
    // Whatever this process holds beyond 0, 1 and 2 (listening sockets,
    // a library's descriptors opened without close-on-exec) stays here.
    if ((rc = ::posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3)) != 0)
        return rc;
    // SIGPIPE is ignored here; the child starts with every signal in its
    // default state and none blocked.
    sigset_t all;
    sigset_t none;
    sigfillset(&all);
    sigemptyset(&none);
    ::posix_spawnattr_setsigdefault(&setup.attributes, &all);
    ::posix_spawnattr_setsigmask(&setup.attributes, &none);
    ::posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(commandLine.Program.c_str()));
    for (const std::string& argument : commandLine.Arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    return ::posix_spawn(&pid, commandLine.Program.c_str(), &setup.actions, &setup.attributes, argv.data(),
                         environ);
}

// A pipe for one of the child's streams, both ends close-on-exec and at 3
// or above (a copy onto 1 or 2 from the same number would keep
// close-on-exec). The read end alone is non-blocking: the watcher reads
// what there is, and the child writes as to any pipe. errno result on
// failure.
int OutputPipe(UniqueFd& readEnd, UniqueFd& writeEnd)
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return errno;
    UniqueFd read(ends[0]);
    UniqueFd write(ends[1]);
    for (UniqueFd* end : {&read, &write}) {
        if (end->Get() < 3) {
            const int moved = ::fcntl(end->Get(), F_DUPFD_CLOEXEC, 3);
            if (moved < 0)
                return errno;
            end->Reset(moved);
        }
    }
    const int flags = ::fcntl(read.Get(), F_GETFL);
    if (flags < 0 || ::fcntl(read.Get(), F_SETFL, flags | O_NONBLOCK) != 0)
        return errno;
    readEnd = std::move(read);
    writeEnd = std::move(write);
    return 0;
}

}  // namespace

TChildProcess::TChildProcess() = default;
TChildProcess::~TChildProcess() = default;

HRESULT TChildProcess::Start(const TCommandLine& commandLine, const std::string& directory, TChildOutput output)
{
    if (end_)
        return E_UNEXPECTED;
    UniqueFd outRead, outWrite, errRead, errWrite;
    if (output.line) {
        int error = OutputPipe(outRead, outWrite);
        if (error == 0)
            error = OutputPipe(errRead, errWrite);
        if (error != 0)
            return HRESULT_FROM_ERRNO(error);
    }
    // The watch is made first: once the child runs, handing it over cannot
    // fail, so a started child is always reaped.
    TChildWatcher::TWatch watch;
    std::shared_ptr<TChildEnd> end;
    try {
        end = std::make_shared<TChildEnd>();
        watch = TChildWatcher::Instance().Prepare(end, std::move(output));
    } catch (const std::system_error& e) {
        return HRESULT_FROM_ERRNO(e.code().value());
    } catch (...) {
        return E_OUTOFMEMORY;
    }
    end_ = end;
    pid_t pid = -1;
    int error = ENOMEM;
    try {
        error = Spawn(commandLine, directory, ChildOutputEnds{outWrite.Get(), errWrite.Get()}, pid);
    } catch (...) {
        // No memory for the argument list: nothing started.
    }
    if (error != 0) {
        end_->Set(TChildState::Gone);
        return HRESULT_FROM_ERRNO(error);
    }
    pid_ = pid;
    // Only the child writes: its pipes end when it (and what it started)
    // lets go of them.
    outWrite.Reset();
    errWrite.Reset();
    watch.Begin(pid, std::move(outRead), std::move(errRead));
    return S_OK;
}

bool TChildProcess::WaitFor(std::chrono::milliseconds timeout)
{
    return !end_ || end_->WaitForEnd(timeout);
}

pid_t TChildProcess::Pid() const
{
    return pid_;
}

TChildState TChildProcess::State() const
{
    return end_ ? end_->State() : TChildState::Gone;
}
