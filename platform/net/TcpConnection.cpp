#include "platform/net/TcpConnection.h"

#include "platform/net/SocketError.h"

#include <cerrno>
#include <sys/socket.h>

namespace {
// Lines are short: a small chunk keeps the connection thread's stack small.
constexpr std::size_t kReceiveChunk = 2048;
}

TTcpConnection::TTcpConnection(UniqueFd fd, std::string peerName) : fd_(std::move(fd)), peerName_(std::move(peerName))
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
    std::size_t done = 0;
    while (done < out.size()) {
        // MSG_NOSIGNAL: a peer that has gone must not kill the process.
        const ssize_t n = ::send(fd_.Get(), out.data() + done, out.size() - done, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            RaiseSocketError(errno, "Write to " + peerName_ + " failed");
        }
        done += static_cast<std::size_t>(n);
    }
}

void TTcpConnection::Disconnect()
{
    connected_ = false;
    ::shutdown(fd_.Get(), SHUT_RDWR);
}
