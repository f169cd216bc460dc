#include "server/TcpConnection.h"

#include "platform/SocketError.h"

#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

namespace {
// Lines are short: a small chunk keeps the connection thread's stack small.
constexpr std::size_t kReceiveChunk = 2048;
}

TTcpConnection::TTcpConnection(int fd, std::string peerName) : fd_(fd), peerName_(std::move(peerName)) {}

TTcpConnection::~TTcpConnection()
{
    ::close(fd_);
}

std::string TTcpConnection::ReadLn()
{
    for (;;) {
        const std::size_t lf = buffer_.find('\n', scanned_);
        if (lf != std::string::npos) {
            if (lf > kMaxLineBytes)
                throw ELineTooLong();
            std::string line = buffer_.substr(0, lf);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            buffer_.erase(0, lf + 1);
            scanned_ = 0;
            return line;
        }
        scanned_ = buffer_.size();
        if (buffer_.size() > kMaxLineBytes)
            throw ELineTooLong();

        char chunk[kReceiveChunk];
        const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
        if (n > 0) {
            buffer_.append(chunk, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // A peer that closed, or a socket whose connection the system has
        // given up, delivers no further line.
        connected_ = false;
        if (n == 0)
            throw EConnClosedGracefully();
        RaiseSocketError(errno, "Receiving from " + peerName_);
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
        const ssize_t n = ::send(fd_, out.data() + done, out.size() - done, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            RaiseSocketError(errno, "Sending to " + peerName_);
        }
        done += static_cast<std::size_t>(n);
    }
}

void TTcpConnection::Disconnect()
{
    connected_ = false;
    ::shutdown(fd_, SHUT_RDWR);
}
