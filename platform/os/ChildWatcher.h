// SPDX-License-Identifier: GPL-2.0-or-later
// TChildWatcher: the one thread that reaps every child TChildProcess starts
// and reads the output of those started with a TChildOutput, with one poll
// over all their pipes and pidfds. A thread of its own rather than the main
// loop: the main thread blocks in TChildProcess::WaitFor while a tuner runs,
// and a tuner that fills its pipe before it ends must still be read then.
//
// Threads and descriptors: one thread and one eventfd for the whole process,
// from the first child on; per child its pidfd until it is reaped and, with
// output, the read ends of its two pipes until every writer has let go (the
// child, and whatever it left running that holds them). Nothing else grows
// with the children.
//
// Lifetime: the watcher is made on first use and never destroyed, and its
// thread is never joined: it runs until the process ends. It uses only
// itself and the TChildOutput functions it holds (the tuner's use the
// DebugLog, which is never destroyed either, platform/log/DebugLog.h), so an
// exit while children still write finds nothing it uses gone.
//
// A watched child's states (TChildState), changed only by TChildEnd::Set:
//
//   state    | the child                  | its pipes                    | WaitFor
//   ---------+----------------------------+------------------------------+---------
//   Running  | not reaped yet             | read as they come            | waits
//   Ended    | reaped (its status read)   | held by what it left: read   | true
//   Gone     | reaped                     | closed (or never had any)    | true
//
//   Running -> Ended  it ended while something it started holds its pipes
//   Running -> Gone   it ended with its pipes closed, or never started
//   Ended   -> Gone   the last writer of its pipes let go
//
// At the end the pipes are read out (what the child wrote before it ended
// is taken before WaitFor answers) and the end is told at once: nothing it
// left running delays it.
#pragma once

#include "platform/os/ChildOutput.h"
#include "platform/os/UniqueFd.h"

#include <chrono>
#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>
#include <sys/types.h>

enum class TChildState { Running, Ended, Gone };

// True when the table above allows from -> to.
bool ChildStateChangeAllowed(TChildState from, TChildState to);

// What a TChildProcess and the watcher share of one child.
class TChildEnd {
public:
    // The one setter: moves to `to` when the table allows it (false, and
    // nothing changes, otherwise) and wakes every waiter.
    bool Set(TChildState to);
    TChildState State() const;
    // Waits at most timeout for the state to leave Running; true once it has.
    bool WaitForEnd(std::chrono::milliseconds timeout);

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    TChildState state_ = TChildState::Running;
};

class TChildWatcher {
public:
    struct Entry;
    // A child's watch made before the child is started, so that handing the
    // child over (Begin) can no longer fail: a started child always has
    // its watcher.
    class TWatch {
    public:
        TWatch();
        ~TWatch();  // a watch never begun: nothing was started
        TWatch(TWatch&&) noexcept;
        TWatch& operator=(TWatch&&) noexcept;
        // Hands the started child pid to the watcher with the read ends of
        // its pipes (either may be empty). Once.
        void Begin(pid_t pid, UniqueFd out, UniqueFd err) noexcept;

    private:
        friend class TChildWatcher;
        TChildWatcher* watcher_ = nullptr;
        std::list<Entry> entry_;  // one node, spliced into the watcher's
    };

    // The process's watcher, its thread started on the first call. Throws
    // std::system_error when the thread or its eventfd cannot be made
    // (another call tries again).
    static TChildWatcher& Instance();

    // Throws std::bad_alloc.
    TWatch Prepare(std::shared_ptr<TChildEnd> end, TChildOutput output);

    TChildWatcher(const TChildWatcher&) = delete;
    TChildWatcher& operator=(const TChildWatcher&) = delete;

private:
    struct Shared;  // never destroyed (Instance)
    explicit TChildWatcher(Shared& shared);
    static void Run(Shared& shared);

    Shared& shared_;
};
