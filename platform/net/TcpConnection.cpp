// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/net/TcpConnection.h"

#include "platform/log/PlatformLog.h"
#include "platform/net/SocketError.h"

#include <cerrno>
#include <poll.h>
#include <sys/socket.h>

namespace {

using Clock = std::chrono::steady_clock;

// Lines are short: a small chunk keeps the connection thread's stack small.
constexpr std::size_t kReceiveChunk = 2048;

// Waits until fd may take bytes, or its connection has ended (the next send
// says how); false once end has passed.
bool WaitWritable(int fd, Clock::time_point end)
{
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now()).count();
        if (left <= 0)
            return false;
        pollfd p{fd, POLLOUT, 0};
        const int n = ::poll(&p, 1, static_cast<int>(left));
        if (n > 0 || (n < 0 && errno != EINTR))
            return true;
    }
}

}  // namespace

TTcpConnection::TTcpConnection(UniqueFd fd, std::string peerName, std::chrono::milliseconds sendBound)
    : fd_(std::move(fd)), peerName_(std::move(peerName)), sendBound_(sendBound)
{
}

std::string TTcpConnection::ReadLn()
{
    for (;;) {
        if (std::optional<std::string> line = lines_.TakeLine())
            return std::move(*line);

        char chunk[kReceiveChunk];
        const ssize_t n = ::recv(fd_.Get(), chunk, sizeof chunk, 0);
        if (n > 0) {
            lines_.Append(std::string_view(chunk, static_cast<std::size_t>(n)));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // A peer that closed, or a socket whose connection the system has
        // given up, delivers no further line.
        connected_ = false;
        if (n == 0)
            throw EConnClosedGracefully();
        RaiseSocketError(errno, "Read from " + peerName_ + " failed");
    }
}

void TTcpConnection::WriteLn(std::string_view text)
{
    std::string out;
    out.reserve(text.size() + 2);
    out.append(text).append("\r\n");
    const Clock::time_point end = Clock::now() + sendBound_;
    std::size_t done = 0;
    while (done < out.size()) {
        // MSG_NOSIGNAL: a peer that has gone must not kill the process.
        // MSG_DONTWAIT: a peer that does not read must not hold this thread
        // beyond the bound.
        const ssize_t n = ::send(fd_.Get(), out.data() + done, out.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            RaiseSocketError(errno, "Write to " + peerName_ + " failed");
        if (!WaitWritable(fd_.Get(), end)) {
            const std::string bound = std::to_string(sendBound_.count()) + " ms";
            PlatformLog::Add("Closed the connection from " + peerName_ + ": a reply could not be sent within " + bound);
            Disconnect();
            throw ESocketError(WSAECONNABORTED, "Write to " + peerName_ + " timed out after " + bound);
        }
    }
}

void TTcpConnection::Disconnect()
{
    connected_ = false;
    ::shutdown(fd_.Get(), SHUT_RDWR);
}
