// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/net/TcpClient.h"

#include "platform/net/SocketError.h"
#include "platform/os/UniqueFd.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <memory>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// Fixes one end point on the steady clock, so all waits of a call share one budget and a change of
// the system time does not move it.
class Deadline {
public:
    explicit Deadline(int milliseconds) : end_(Clock::now() + std::chrono::milliseconds(milliseconds)) {}
    // Milliseconds left, 0 once passed.
    int Left() const
    {
        // Rounds up: 0.4 ms left gives 1, so poll is not handed a zero time-out before the end is
        // reached.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(end_ - Clock::now()).count();
        return left > 0 ? static_cast<int>(left) : 0;
    }

private:
    Clock::time_point end_;
};

// Waits for events on fd until the deadline; false when it passed first.
bool WaitFor(int fd, short events, const Deadline& deadline, short& revents)
{
    for (;;) {
        // The time left is worked out anew on each pass, so a signal does not restart the wait.
        // With 0 left, poll still looks once and reports an fd that is already ready.
        pollfd p{fd, events, 0};
        const int n = ::poll(&p, 1, deadline.Left());
        if (n > 0) {
            revents = p.revents;
            return true;
        }
        if (n == 0)
            return false;
        if (errno != EINTR)
            return false;
    }
}

struct AddrInfoFree {
    void operator()(addrinfo* list) const { ::freeaddrinfo(list); }
};
using AddrInfoList = std::unique_ptr<addrinfo, AddrInfoFree>;

// ETIMEDOUT passes through SocketErrorCode unchanged, and the message is used as given, without
// the system's text.
[[noreturn]] void RaiseTimeout(const std::string& message)
{
    throw ESocketError(SocketErrorCode(ETIMEDOUT), message);
}

}  // namespace

TIdTCPClient::TIdTCPClient(std::string host, int port) : host_(std::move(host)), port_(port) {}

TIdTCPClient::~TIdTCPClient()
{
    Disconnect();
}

std::string TIdTCPClient::Where() const
{
    return host_ + ":" + std::to_string(port_);
}

// Tries the addresses in turn and keeps the first socket that connects. fd_ is set only then, so a
// failed call leaves the client unconnected.
void TIdTCPClient::Connect()
{
    Disconnect();
    // Drops bytes left from the previous connection, which would otherwise start the first line of
    // the new one.
    lines_ = TLineBuffer();
    // Checked before the cast to 16 bits below, which would turn 65536 into 0.
    if (port_ < 0 || port_ > 65535)
        throw ESocketError(SocketErrorCode(EINVAL), "Connect to " + Where() + " failed: invalid port");
    const Deadline deadline(ConnectTimeout);

    AddrInfoList list;
    // Declared out here, as is list, because first points into them until the loop ends.
    sockaddr_in direct{};
    addrinfo single{};
    const addrinfo* first = nullptr;
    if (::inet_pton(AF_INET, host_.c_str(), &direct.sin_addr) == 1) {
        direct.sin_family = AF_INET;
        direct.sin_port = htons(static_cast<std::uint16_t>(port_));
        // ai_next stays null from the zeroed struct, so the loop tries this one address and stops.
        single.ai_family = AF_INET;
        single.ai_socktype = SOCK_STREAM;
        single.ai_addr = reinterpret_cast<sockaddr*>(&direct);
        single.ai_addrlen = sizeof direct;
        first = &single;
    } else {
        addrinfo hints{};
        // Lets the resolver return both IPv4 and IPv6 addresses; the loop creates each socket with
        // the family of its entry.
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_flags = AI_NUMERICSERV;
        addrinfo* found = nullptr;
        const int rc = ::getaddrinfo(host_.c_str(), std::to_string(port_).c_str(), &hints, &found);
        // EAI_SYSTEM means the reason is in errno. The other results are getaddrinfo's own
        // numbers, not errno values, so they get a fixed code and the text from gai_strerror.
        if (rc == EAI_SYSTEM)
            RaiseSocketError(errno, "Cannot resolve host name " + host_);
        if (rc != 0)
            throw ESocketError(SocketErrorCode(EHOSTUNREACH),
                               "Cannot resolve host name " + host_ + ": " + ::gai_strerror(rc));
        list.reset(found);
        first = found;
    }

    // Reported if the loop has no address to try; otherwise each failure overwrites it, and the
    // last one is raised.
    int lastError = ECONNREFUSED;
    for (const addrinfo* a = first; a; a = a->ai_next) {
        // Non-blocking, so connect returns at once and WaitFor bounds the wait. The mode stays on
        // for Write and ReadLn, which also depend on it.
        UniqueFd socket(::socket(a->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        if (!socket) {
            lastError = errno;
            continue;
        }
        if (::connect(socket.Get(), a->ai_addr, a->ai_addrlen) != 0) {
            if (errno != EINPROGRESS) {
                lastError = errno;
                continue;
            }
            short revents = 0;
            // The deadline covers all addresses, so once it has passed there is no time for the
            // next one and the call ends here.
            if (!WaitFor(socket.Get(), POLLOUT, deadline, revents))
                RaiseTimeout("Connect to " + Where() + " timed out after " + std::to_string(ConnectTimeout) + " ms");
            // Writable only means that the attempt has finished; SO_ERROR tells how, with 0 for
            // success.
            int error = 0;
            socklen_t length = sizeof error;
            if (::getsockopt(socket.Get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0)
                error = errno;
            if (error != 0) {
                lastError = error;
                continue;
            }
        }
        // Each command is one small write that should leave at once.
        const int on = 1;
        ::setsockopt(socket.Get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        fd_ = std::move(socket);
        return;
    }
    RaiseSocketError(lastError, "Connect to " + Where() + " failed");
}

void TIdTCPClient::RaiseIfPeerClosed()
{
    // The peer's FIN or RST has arrived although nothing is read after the
    // handshake: writing now would only feed a connection that nobody reads.
    pollfd p{fd_.Get(), POLLRDHUP, 0};
    // The zero time-out makes this a look, not a wait. With no event to report, Write goes on to
    // send.
    if (::poll(&p, 1, 0) <= 0)
        return;
    // Fetches the socket's own reason first; if there is none to read, the general message below
    // is used.
    if (p.revents & POLLERR) {
        int error = 0;
        socklen_t length = sizeof error;
        if (::getsockopt(fd_.Get(), SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error != 0)
            RaiseSocketError(error, "Write to " + Where() + " failed");
    }
    if (p.revents & (POLLRDHUP | POLLHUP | POLLERR))
        throw ESocketError(WSAECONNRESET, "Write to " + Where() + " failed: Connection closed by the server");
}

// Sends what the socket takes and waits for room only when it is full, with one deadline for all
// the parts.
void TIdTCPClient::Write(std::string_view bytes)
{
    if (!fd_)
        throw ESocketError(WSAECONNABORTED, "Write to " + Where() + " failed: not connected");
    RaiseIfPeerClosed();
    const Deadline deadline(WriteTimeout);
    while (!bytes.empty()) {
        const ssize_t n = ::send(fd_.Get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n >= 0) {
            // If send takes 4 of 10 bytes, the next pass sends the other 6.
            bytes.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            RaiseSocketError(errno, "Write to " + Where() + " failed");
        short revents = 0;
        // Earlier parts may already have been sent when this raises.
        if (!WaitFor(fd_.Get(), POLLOUT, deadline, revents))
            RaiseTimeout("Write to " + Where() + " timed out after " + std::to_string(WriteTimeout) + " ms");
    }
}

// Looks in the buffer before the socket: if "a\nb\n" arrives in one chunk, this call returns "a"
// and the next returns "b" without waiting.
std::string TIdTCPClient::ReadLn()
{
    if (!fd_)
        throw ESocketError(WSAECONNABORTED, "Read from " + Where() + " failed: not connected");
    // Set once for the whole line, so a peer that sends a byte now and then does not extend the
    // wait.
    const Deadline deadline(ReadTimeout);
    for (;;) {
        try {
            if (std::optional<std::string> line = lines_.TakeLine())
                return std::move(*line);
        } catch (const ELineTooLong&) {
            // Callers thus see an ESocketError here too. The long line stays in the buffer, so
            // further reads fail the same way until Connect replaces it.
            throw ESocketError(SocketErrorCode(EMSGSIZE), "Line from " + Where() + " longer than " +
                                                              std::to_string(kMaxLineBytes) + " bytes");
        }
        short revents = 0;
        if (!WaitFor(fd_.Get(), POLLIN, deadline, revents))
            RaiseTimeout("No reply from " + Where() + " within " + std::to_string(ReadTimeout) + " ms");
        char chunk[4096];
        const ssize_t n = ::recv(fd_.Get(), chunk, sizeof chunk, 0);
        if (n > 0) {
            lines_.Append(std::string_view(chunk, static_cast<std::size_t>(n)));
        } else if (n == 0) {
            // A result of 0 is the peer's close; an unfinished line in the buffer is not returned.
            throw ESocketError(WSAECONNRESET, "Read from " + Where() + " failed: Connection closed by the server");
        } else if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
            // An interrupted call, or a socket with nothing to read after all, goes round again
            // under the same deadline.
            RaiseSocketError(errno, "Read from " + Where() + " failed");
        }
    }
}

// Leaves lines_ as it is: ReadLn refuses to run without a socket, and Connect starts a new buffer.
void TIdTCPClient::Disconnect() noexcept
{
    fd_.Reset();
}
