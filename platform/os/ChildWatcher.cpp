// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/os/ChildWatcher.h"

#include <cerrno>
#include <optional>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <vector>

bool ChildStateChangeAllowed(TChildState from, TChildState to)
{
    switch (from) {
    case TChildState::Running:
        return to == TChildState::Ended || to == TChildState::Gone;
    case TChildState::Ended:
        return to == TChildState::Gone;
    case TChildState::Gone:
        return false;
    }
    return false;
}

bool TChildEnd::Set(TChildState to)
{
    {
        std::lock_guard lock(mutex_);
        if (!ChildStateChangeAllowed(state_, to))
            return false;
        state_ = to;
    }
    changed_.notify_all();
    return true;
}

TChildState TChildEnd::State() const
{
    std::lock_guard lock(mutex_);
    return state_;
}

bool TChildEnd::WaitForEnd(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return state_ != TChildState::Running; });
}

namespace {

// Without a pidfd (an old kernel, no descriptor left) a child's end is
// looked for in turns.
constexpr int kTurnMs = 50;
// At a child's end its pipes are read out up to this much each, so that a
// background writer that floods them cannot hold the end back.
constexpr std::size_t kDrainBytes = 1024 * 1024;

// A descriptor that becomes readable when the child ends; none where the
// kernel has no pidfd_open or no descriptor is left.
UniqueFd ProcessFd(pid_t pid) { return UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))); }

}  // namespace

struct TChildWatcher::Entry {
    std::shared_ptr<TChildEnd> end;
    std::optional<TOutputLines> lines;  // with its pipes only
    pid_t pid = -1;
    UniqueFd pidFd;
    UniqueFd pipes[2];  // the read ends of standard output and error; closed once every writer let go
    bool reaped = false;
};

struct TChildWatcher::Shared {
    Shared() : wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
    {
        if (!wake)
            throw std::system_error(errno, std::generic_category(), "eventfd");
    }

    std::mutex mutex;
    std::list<Entry> arriving;  // handed over, not yet taken by the thread
    UniqueFd wake;              // written when something arrives
};

TChildWatcher::TWatch::TWatch() = default;
TChildWatcher::TWatch::~TWatch() = default;
TChildWatcher::TWatch::TWatch(TWatch&&) noexcept = default;
TChildWatcher::TWatch& TChildWatcher::TWatch::operator=(TWatch&&) noexcept = default;

void TChildWatcher::TWatch::Begin(pid_t pid, UniqueFd out, UniqueFd err) noexcept
{
    if (!watcher_ || entry_.empty())
        return;
    Entry& entry = entry_.front();
    entry.pid = pid;
    entry.pidFd = ProcessFd(pid);
    entry.pipes[0] = std::move(out);
    entry.pipes[1] = std::move(err);
    Shared& shared = watcher_->shared_;
    {
        std::lock_guard lock(shared.mutex);
        shared.arriving.splice(shared.arriving.end(), entry_);  // allocates nothing
    }
    const std::uint64_t one = 1;
    (void)!::write(shared.wake.Get(), &one, sizeof one);
    watcher_ = nullptr;
}

TChildWatcher& TChildWatcher::Instance()
{
    // Never destroyed: the thread may run while the process ends.
    union Immortal {
        Shared shared;
        Immortal() : shared() {}
        ~Immortal() {}
    };
    static Immortal immortal;
    static TChildWatcher watcher(immortal.shared);
    return watcher;
}

TChildWatcher::TChildWatcher(Shared& shared) : shared_(shared)
{
    std::thread([&shared] { Run(shared); }).detach();
}

TChildWatcher::TWatch TChildWatcher::Prepare(std::shared_ptr<TChildEnd> end, TChildOutput output)
{
    TWatch watch;
    watch.entry_.emplace_back();
    Entry& entry = watch.entry_.front();
    entry.end = std::move(end);
    if (output.line)
        entry.lines.emplace(std::move(output));
    watch.watcher_ = this;
    return watch;
}

namespace {

// One round's work on an entry: what poll said of it.
struct Ready {
    bool pipe[2] = {false, false};
    bool ended = false;
};

}  // namespace

void TChildWatcher::Run(Shared& shared)
{
    std::list<Entry> entries;  // this thread's alone
    std::vector<pollfd> fds;
    std::vector<std::pair<Entry*, int>> owners;  // per pollfd: the entry, and 0/1 a pipe, 2 its pidfd
    char buffer[16384];

    // One read of a pipe that poll found ready; the end of the stream closes it.
    const auto readPipe = [&](Entry& entry, int stream) {
        const ssize_t n = ::read(entry.pipes[stream].Get(), buffer, sizeof buffer);
        if (n > 0) {
            entry.lines->Add(stream == 1, buffer, static_cast<std::size_t>(n));
            return true;
        }
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            return false;
        entry.lines->Finish(stream == 1);
        entry.pipes[stream].Reset();
        return false;
    };
    // The child's status read: what it wrote before it ended is in its pipes
    // now, and is taken before the end is told.
    const auto reap = [&](Entry& entry) {
        int status = 0;
        pid_t got;
        while ((got = ::waitpid(entry.pid, &status, WNOHANG)) < 0 && errno == EINTR) {
        }
        if (got == 0)
            return;  // still running
        // Reaped here, or by someone else (SIGCHLD ignored): ended either way.
        entry.reaped = true;
        entry.pidFd.Reset();
        for (int stream = 0; stream < 2; ++stream) {
            std::size_t drained = 0;
            while (entry.pipes[stream] && drained < kDrainBytes && readPipe(entry, stream))
                drained += sizeof buffer;
        }
        const bool open = entry.pipes[0] || entry.pipes[1];
        entry.end->Set(open ? TChildState::Ended : TChildState::Gone);
    };

    for (;;) {
        try {
            {
                std::lock_guard lock(shared.mutex);
                entries.splice(entries.end(), shared.arriving);
            }
            fds.clear();
            owners.clear();
            fds.push_back(pollfd{shared.wake.Get(), POLLIN, 0});
            owners.emplace_back(nullptr, -1);
            bool inTurns = false;
            for (Entry& entry : entries) {
                for (int stream = 0; stream < 2; ++stream) {
                    if (entry.pipes[stream]) {
                        fds.push_back(pollfd{entry.pipes[stream].Get(), POLLIN, 0});
                        owners.emplace_back(&entry, stream);
                    }
                }
                if (!entry.reaped && entry.pidFd) {
                    fds.push_back(pollfd{entry.pidFd.Get(), POLLIN, 0});
                    owners.emplace_back(&entry, 2);
                } else if (!entry.reaped) {
                    inTurns = true;
                }
            }
            const int ready = ::poll(fds.data(), fds.size(), inTurns ? kTurnMs : -1);
            if (ready < 0) {
                if (errno != EINTR)
                    std::this_thread::sleep_for(std::chrono::milliseconds(kTurnMs));
                continue;
            }
            if (fds[0].revents & POLLIN) {
                std::uint64_t count = 0;
                (void)!::read(shared.wake.Get(), &count, sizeof count);
            }
            for (std::size_t i = 1; i < fds.size(); ++i) {
                if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                    continue;
                Entry& entry = *owners[i].first;
                const int what = owners[i].second;
                if (what < 2 && entry.pipes[what])
                    readPipe(entry, what);
                else if (what == 2 && !entry.reaped)
                    reap(entry);
            }
            for (auto at = entries.begin(); at != entries.end();) {
                Entry& entry = *at;
                if (!entry.reaped && !entry.pidFd)
                    reap(entry);
                if (entry.reaped && !entry.pipes[0] && !entry.pipes[1]) {
                    entry.end->Set(TChildState::Gone);
                    at = entries.erase(at);
                } else {
                    ++at;
                }
            }
        } catch (...) {
            // Out of memory for a round's lists: the next round tries again.
            std::this_thread::sleep_for(std::chrono::milliseconds(kTurnMs));
        }
    }
}
