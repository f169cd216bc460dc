#include "platform/os/Process.h"

#include "platform/os/UniqueFd.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

struct TChildProcess::State {
    std::mutex mutex;
    std::condition_variable changed;
    bool started = false;
    int startError = 0;
    pid_t pid = -1;
    bool ended = false;       // ended and its output taken, or the grace passed
    bool threadDone = false;  // the watcher has nothing left to do
};

namespace {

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
// close-on-exec). errno result on failure.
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
    readEnd = std::move(read);
    writeEnd = std::move(write);
    return 0;
}

// Cuts what one stream sends into lines, within the output's bounds.
class LineCutter {
public:
    LineCutter(bool error, const TChildOutput& output, std::size_t& taken, bool& dropping)
        : error_(error), output_(output), taken_(taken), dropping_(dropping)
    {
    }

    void Add(const char* data, std::size_t size)
    {
        for (std::size_t i = 0; i < size; ++i) {
            const char c = data[i];
            if (c == '\n') {
                if (!skipping_)
                    Emit(false);
                skipping_ = false;
                pending_.clear();
                continue;
            }
            if (skipping_)
                continue;
            pending_ += c;
            if (pending_.size() > TChildOutput::kMaxLineBytes) {
                pending_.resize(TChildOutput::kMaxLineBytes);
                Emit(true);
                pending_.clear();
                skipping_ = true;  // the rest of this line
            }
        }
    }

    // At the stream's end: a last line without its LF.
    void Finish()
    {
        if (!pending_.empty() && !skipping_)
            Emit(false);
        pending_.clear();
    }

private:
    void Emit(bool cut)
    {
        if (dropping_)
            return;
        if (taken_ + pending_.size() > TChildOutput::kMaxBytes) {
            dropping_ = true;
            if (output_.dropped)
                output_.dropped();
            return;
        }
        taken_ += pending_.size();
        if (!cut && pending_.ends_with('\r'))
            pending_.pop_back();
        output_.line(TOutputLine{error_, pending_, cut});
    }

    bool error_;
    const TChildOutput& output_;
    std::size_t& taken_;
    bool& dropping_;
    std::string pending_;
    bool skipping_ = false;
};

void Reap(pid_t pid)
{
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

// A descriptor that becomes readable when the child ends; none where the
// kernel has no pidfd_open.
UniqueFd ProcessFd(pid_t pid) { return UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))); }

// Reads the child's output until both pipes close and reaps the child.
// markEnded is called only when the child has ended and kOutputGrace has
// passed with the pipes still open (something it started holds them): the
// reading goes on past the wait. Otherwise the caller marks the end as the
// thread finishes, so that an owner that saw the end can join it.
void WatchWithOutput(pid_t pid, UniqueFd out, UniqueFd err, const TChildOutput& output,
                     const std::function<void()>& markEnded)
{
    using Clock = std::chrono::steady_clock;
    UniqueFd processFd = ProcessFd(pid);
    std::size_t taken = 0;
    bool dropping = false;
    LineCutter outLines(false, output, taken, dropping);
    LineCutter errLines(true, output, taken, dropping);
    bool reaped = false;
    bool marked = false;
    Clock::time_point graceEnd{};
    char buffer[4096];
    while (out || err || !reaped) {
        if (!out && !err) {
            // The output is done: only the end remains.
            Reap(pid);
            reaped = true;
            break;
        }
        pollfd fds[3];
        nfds_t count = 0;
        const auto add = [&](int fd) {
            fds[count] = pollfd{fd, POLLIN, 0};
            return count++;
        };
        const nfds_t outAt = out ? add(out.Get()) : 3;
        const nfds_t errAt = err ? add(err.Get()) : 3;
        const nfds_t endAt = !reaped && processFd ? add(processFd.Get()) : 3;
        int timeout = -1;
        if (!reaped && !processFd)
            timeout = 50;  // without a pidfd the end is looked for in turns
        else if (reaped && !marked)
            timeout = static_cast<int>(std::max<std::int64_t>(
                0, std::chrono::duration_cast<std::chrono::milliseconds>(graceEnd - Clock::now()).count() + 1));
        const int ready = ::poll(fds, count, timeout);
        if (ready < 0 && errno != EINTR)
            break;
        const auto drain = [&](nfds_t at, UniqueFd& fd, LineCutter& lines) {
            if (at == 3 || !(fds[at].revents & (POLLIN | POLLHUP | POLLERR)))
                return;
            const ssize_t n = ::read(fd.Get(), buffer, sizeof buffer);
            if (n > 0) {
                lines.Add(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                lines.Finish();
                fd.Reset();
            }
        };
        if (ready > 0) {
            drain(outAt, out, outLines);
            drain(errAt, err, errLines);
        }
        if (!reaped) {
            const bool ended = endAt != 3 ? ready > 0 && (fds[endAt].revents & POLLIN)
                                          : ::waitpid(pid, nullptr, WNOHANG) == pid;
            if (ended) {
                if (endAt != 3)
                    Reap(pid);
                reaped = true;
                processFd.Reset();  // a reading that goes on holds the pipes only
                graceEnd = Clock::now() + TChildProcess::kOutputGrace;
            }
        }
        if (reaped && !marked && (out || err) && Clock::now() >= graceEnd) {
            marked = true;
            markEnded();
        }
    }
    if (!reaped)
        Reap(pid);
}

}  // namespace

TChildProcess::~TChildProcess()
{
    if (!watcher_.joinable())
        return;
    bool ended = false;
    {
        std::lock_guard lock(state_->mutex);
        ended = state_->threadDone;
    }
    if (ended)
        watcher_.join();
    else
        watcher_.detach();  // it reaps the child, and reads its pipes until they close
}

HRESULT TChildProcess::Start(const TCommandLine& commandLine, const std::string& directory, TChildOutput output)
{
    if (state_)
        return E_UNEXPECTED;
    UniqueFd outRead, outWrite, errRead, errWrite;
    if (output.line) {
        int error = OutputPipe(outRead, outWrite);
        if (error == 0)
            error = OutputPipe(errRead, errWrite);
        if (error != 0)
            return HRESULT_FROM_ERRNO(error);
    }
    state_ = std::make_shared<State>();
    // The watcher starts the child itself: if the thread cannot be made,
    // nothing has been started that would go unreaped.
    watcher_ = std::thread([state = state_, commandLine, directory, output = std::move(output),
                            outRead = std::move(outRead), outWrite = std::move(outWrite),
                            errRead = std::move(errRead), errWrite = std::move(errWrite)]() mutable {
        pid_t pid = -1;
        const int error = Spawn(commandLine, directory, ChildOutputEnds{outWrite.Get(), errWrite.Get()}, pid);
        // Only the child writes: its pipes end when it (and what it started)
        // lets go of them.
        outWrite.Reset();
        errWrite.Reset();
        {
            std::lock_guard lock(state->mutex);
            state->started = true;
            state->startError = error;
            state->pid = pid;
            state->threadDone = error != 0;
        }
        state->changed.notify_all();
        if (error != 0)
            return;
        const auto markEnded = [&state] {
            {
                std::lock_guard lock(state->mutex);
                state->ended = true;
            }
            state->changed.notify_all();
        };
        if (output.line)
            WatchWithOutput(pid, std::move(outRead), std::move(errRead), output, markEnded);
        else
            Reap(pid);
        {
            std::lock_guard lock(state->mutex);
            state->ended = true;
            state->threadDone = true;
        }
        state->changed.notify_all();
    });
    std::unique_lock lock(state_->mutex);
    state_->changed.wait(lock, [&] { return state_->started; });
    return state_->startError == 0 ? S_OK : HRESULT_FROM_ERRNO(state_->startError);
}

bool TChildProcess::WaitFor(std::chrono::milliseconds timeout)
{
    if (!state_)
        return true;
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, timeout, [&] { return state_->ended || state_->startError != 0; });
}

pid_t TChildProcess::Pid() const
{
    if (!state_)
        return -1;
    std::lock_guard lock(state_->mutex);
    return state_->pid;
}
