/*
 * Starts a child through posix_spawn on a watcher thread, which then blocks in waitpid until that
 * child ends. Start waits for the watcher to report the outcome of the spawn, while WaitFor and
 * Pid read the same State under its mutex. The thread and the object share ownership of State, so
 * a detached watcher can still record the end after the object is gone.
 */
#include "platform/os/Process.h"

#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <spawn.h>
#include <sys/wait.h>
#include <vector>

extern char** environ;

struct TChildProcess::State {
    std::mutex mutex;
    std::condition_variable changed;
    bool started = false;
    int startError = 0;
    pid_t pid = -1;
    bool ended = false;
};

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

// posix_spawn's own error number; pid set on success.
int Spawn(const TCommandLine& commandLine, const std::string& directory, pid_t& pid)
{
    SpawnSetup setup;
    int rc = 0;
    if (!directory.empty() && (rc = ::posix_spawn_file_actions_addchdir_np(&setup.actions, directory.c_str())) != 0)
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

    // The pointers borrow from commandLine, which outlives the call; the casts only satisfy
    // posix_spawn's signature, and the null entry ends the list.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(commandLine.Program.c_str()));
    for (const std::string& argument : commandLine.Arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    return ::posix_spawn(&pid, commandLine.Program.c_str(), &setup.actions, &setup.attributes, argv.data(),
                         environ);
}

}  // namespace

TChildProcess::~TChildProcess()
{
    if (!watcher_.joinable())
        return;
    bool ended = false;
    {
        std::lock_guard lock(state_->mutex);
        // In both cases the watcher has only to notify and return, so the join is short; joining a
        // watcher still in waitpid would hold the destructor until the child ends.
        ended = state_->ended || state_->startError != 0;
    }
    if (ended)
        watcher_.join();
    else
        watcher_.detach();  // it reaps the child when it ends
}

HRESULT TChildProcess::Start(const TCommandLine& commandLine, const std::string& directory)
{
    // state_ stays set after a failed start too, so the object cannot be used for a second
    // attempt.
    if (state_)
        return E_UNEXPECTED;
    state_ = std::make_shared<State>();
    // The watcher starts the child itself: if the thread cannot be made,
    // nothing has been started that would go unreaped.
    watcher_ = std::thread([state = state_, commandLine, directory] {
        pid_t pid = -1;
        const int error = Spawn(commandLine, directory, pid);
        {
            std::lock_guard lock(state->mutex);
            state->started = true;
            state->startError = error;
            state->pid = pid;
        }
        state->changed.notify_all();
        if (error != 0)
            return;
        int status = 0;
        // A signal handler may interrupt the wait, so EINTR is retried.
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        {
            std::lock_guard lock(state->mutex);
            state->ended = true;
        }
        state->changed.notify_all();
    });
    std::unique_lock lock(state_->mutex);
    // started is set on failure as well, so a failed spawn wakes the caller; the predicate also
    // covers a watcher that reported before this wait began.
    state_->changed.wait(lock, [&] { return state_->started; });
    return state_->startError == 0 ? S_OK : HRESULT_FROM_ERRNO(state_->startError);
}

bool TChildProcess::WaitFor(std::chrono::milliseconds timeout)
{
    if (!state_)
        return true;
    std::unique_lock lock(state_->mutex);
    // After a failed start nothing would ever set ended, so startError finishes the wait too.
    return state_->changed.wait_for(lock, timeout, [&] { return state_->ended || state_->startError != 0; });
}

pid_t TChildProcess::Pid() const
{
    if (!state_)
        return -1;
    std::lock_guard lock(state_->mutex);
    return state_->pid;
}
