// SPDX-License-Identifier: GPL-2.0-or-later
#include "bench/LineClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <utility>

// Holds one loopback TCP connection and exchanges lines over it, blocking in the calling thread.
// The constructor sets the time-outs before it connects, so that they cover the connect too;
// RoundTrip() then sends a line and reads until buffer_ holds a full reply. The descriptor has one
// owner at a time, with -1 meaning none, which is what the destructor tests.
LineClient::LineClient(int port, std::chrono::milliseconds timeout)
{
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0)
        throw std::runtime_error("socket failed");
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    // The remainder below a second, in microseconds: 1500 ms gives 1 s and 500000 us.
    tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
    // Bounds connect, send and recv alike.
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    const int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd_);
        fd_ = -1;
        throw std::runtime_error("connect failed");
    }
}

LineClient::~LineClient()
{
    if (fd_ >= 0)
        ::close(fd_);
}

LineClient::LineClient(LineClient&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), buffer_(std::move(other.buffer_))
{
}

std::string LineClient::RoundTrip(std::string_view line)
{
    if (::send(fd_, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size()))
        return {};
    // The time-out bounds one recv, not the whole reply, so the count stops a peer that trickles
    // bytes without ever ending the line.
    for (int reads = 0; reads < 1000; ++reads) {
        const auto end = buffer_.find("\r\n");
        if (end != std::string::npos) {
            std::string reply = buffer_.substr(0, end);
            // Bytes past this CR LF stay for the next call.
            buffer_.erase(0, end + 2);
            return reply;
        }
        char chunk[512];
        const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
        if (n <= 0)
            return {};
        buffer_.append(chunk, static_cast<std::size_t>(n));
    }
    return {};
}
