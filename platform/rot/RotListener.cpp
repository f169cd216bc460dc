// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/rot/RotListener.h"

#include "platform/os/MainThread.h"
#include "platform/os/UniqueFd.h"
#include "platform/rot/RotProtocol.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

// Serves one Unix socket on a thread of its own and turns each accepted request line into one
// reply. Start binds the socket and launches AcceptLoop; Serve then takes a connection through the
// user check, ReadRequest, the hand-over to the main thread and WriteReply before the next one is
// accepted. The listener and its thread share this State, and the descriptors close when the last
// of the two lets go. Stop writes to wakeFd, which the polls here also watch, and finished is set
// once the loop has ended.
struct TRotListener::State {
    UniqueFd listenFd;
    UniqueFd wakeFd;  // readable once Stop has been called
    Answer answer;
    std::atomic<bool> finished{false};
};

namespace {

using Clock = std::chrono::steady_clock;

bool FillAddress(const std::string& path, sockaddr_un& address)
{
    address = {};
    address.sun_family = AF_UNIX;
    // The terminating NUL must fit as well: with Linux's 108-byte sun_path a path of 107 bytes
    // passes and one of 108 is refused.
    if (path.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// Whether a process still listens at path (a socket nobody listens on any
// more is left over from a process that has gone).
bool SomeoneListens(const sockaddr_un& address)
{
    UniqueFd probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    // Without a probe socket nothing is known, so the answer is "yes" and Start leaves the
    // existing file alone.
    if (!probe)
        return true;
    const int rc = ::connect(probe.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
    // Only a refused connection proves the socket stale. The probe does not block, so a full
    // connection queue gives EAGAIN, which counts as listening.
    return rc == 0 || errno != ECONNREFUSED;
}

// Waits until fd is ready for events, the listener is stopped, or deadline passes.
bool WaitReady(const TRotListener::State& state, int fd, short events, Clock::time_point deadline)
{
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return false;
        // The wake descriptor is polled next to fd, so Stop cuts short a wait on a slow peer
        // instead of letting it run to the deadline.
        pollfd fds[2] = {{fd, events, 0}, {state.wakeFd.Get(), POLLIN, 0}};
        const int n = ::poll(fds, 2, static_cast<int>(left.count()));
        if (n < 0 && errno == EINTR)
            continue;
        // Checked before fd: once stopped, the wait fails even when fd is ready too.
        if (n < 0 || fds[1].revents)
            return false;
        // Errors and hang-ups also set revents; the caller's next recv or send then reports them.
        if (fds[0].revents)
            return true;
    }
}

bool SameUser(int fd)
{
    ucred peer{};
    socklen_t length = sizeof peer;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && peer.uid == ::geteuid();
}

// One request line of at most kMaxRequest bytes, within the peer time-out.
bool ReadRequest(const TRotListener::State& state, int fd, std::string& request)
{
    const auto deadline = Clock::now() + RotProtocol::kPeerTimeout;
    // The newline is not stored, so a line of 64 bytes still gets its 65th read for the '\n'. If
    // that byte is anything else, the size becomes 65 and the request is refused.
    while (request.size() <= RotProtocol::kMaxRequest) {
        if (!WaitReady(state, fd, POLLIN, deadline))
            return false;
        char c = 0;
        const ssize_t n = ::recv(fd, &c, 1, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        if (c == '\n')
            return true;
        request += c;
    }
    return false;
}

void WriteReply(const TRotListener::State& state, int fd, const std::string& reply)
{
    // One deadline covers the whole reply, not each piece, so a peer that reads slowly cannot keep
    // the thread longer by taking a little at a time.
    const auto deadline = Clock::now() + RotProtocol::kPeerTimeout;
    std::size_t done = 0;
    while (done < reply.size()) {
        if (!WaitReady(state, fd, POLLOUT, deadline))
            return;
        // The accepted socket is a blocking one. MSG_DONTWAIT makes send take what fits and
        // return, so waiting happens only in WaitReady; MSG_NOSIGNAL turns a closed peer into an
        // error instead of SIGPIPE.
        const ssize_t n = ::send(fd, reply.data() + done, reply.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0)
            return;
        done += static_cast<std::size_t>(n);
    }
}

// Owns the connection: each return closes it, and after a full reply that close is what tells the
// viewer the reply is complete.
void Serve(TRotListener::State& state, UniqueFd connection)
{
    if (!SameUser(connection.Get()))
        return;
    std::string request;
    if (!ReadRequest(state, connection.Get(), request))
        return;
    std::string reply;
    try {
        reply = MainThread::Call([&] { return state.answer(request); });
    } catch (...) {
        // The program is ending, or the answer failed: the viewer sees the
        // connection close without a reply.
        return;
    }
    WriteReply(state, connection.Get(), reply);
}

void AcceptLoop(std::shared_ptr<TRotListener::State> state)
{
    for (;;) {
        pollfd fds[2] = {{state->listenFd.Get(), POLLIN, 0}, {state->wakeFd.Get(), POLLIN, 0}};
        const int n = ::poll(fds, 2, -1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 || fds[1].revents)
            break;
        UniqueFd connection(::accept4(state->listenFd.Get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (connection)
            Serve(*state, std::move(connection));
    }
    // Set last, so that whoever sees Finished() can join with next to no wait.
    state->finished = true;
}

}  // namespace

HRESULT TRotListener::Start(const std::string& path, Answer answer, std::unique_ptr<TRotListener>& listener)
{
    sockaddr_un address{};
    if (!FillAddress(path, address))
        return HRESULT_FROM_ERRNO(ENAMETOOLONG);
    auto state = std::make_shared<State>();
    state->answer = std::move(answer);
    state->listenFd.Reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    state->wakeFd.Reset(::eventfd(0, EFD_CLOEXEC));
    if (!state->listenFd || !state->wakeFd)
        return HRESULT_FROM_ERRNO(errno);
    const auto* raw = reinterpret_cast<const sockaddr*>(&address);
    if (::bind(state->listenFd.Get(), raw, sizeof address) != 0) {
        // EADDRINUSE only says that the name is taken. The file is removed, and bind tried once
        // more, only when nobody listens behind it.
        if (errno != EADDRINUSE || SomeoneListens(address))
            return HRESULT_FROM_ERRNO(errno);
        ::unlink(path.c_str());
        if (::bind(state->listenFd.Get(), raw, sizeof address) != 0)
            return HRESULT_FROM_ERRNO(errno);
    }
    if (::listen(state->listenFd.Get(), 8) != 0) {
        // Saved first, since unlink may overwrite errno.
        const int error = errno;
        ::unlink(path.c_str());
        return HRESULT_FROM_ERRNO(error);
    }
    auto made = std::make_unique<TRotListener>(Key(), path, state);
    try {
        made->thread_ = std::thread(AcceptLoop, state);
    } catch (const std::system_error& e) {
        // Takes the socket file away again; with no thread to join, destroying the listener then
        // returns at once.
        made->Stop();
        return HRESULT_FROM_ERRNO(e.code().value());
    }
    listener = std::move(made);
    return S_OK;
}

TRotListener::TRotListener(Key, std::string path, std::shared_ptr<State> state)
    : path_(std::move(path)), state_(std::move(state))
{
}

void TRotListener::Stop()
{
    // The destructor calls Stop again, perhaps long after a new listener has bound the same path.
    // Without this check it would unlink the new listener's socket.
    if (stopped_)
        return;
    stopped_ = true;
    ::unlink(path_.c_str());
    const std::uint64_t one = 1;
    // Nobody reads the eventfd, so it stays readable and later polls by the thread see it too.
    [[maybe_unused]] const ssize_t n = ::write(state_->wakeFd.Get(), &one, sizeof one);
}

bool TRotListener::Finished() const
{
    return !thread_.joinable() || state_->finished;
}

TRotListener::~TRotListener()
{
    Stop();
    if (thread_.joinable())
        thread_.join();
}
