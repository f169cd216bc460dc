#include "tests/support/FakeStreamSource.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

namespace {
constexpr std::size_t kPiece = 16 * 1024;
constexpr int kPieceGapMs = 20;  // paced like a live source
}

TFakeStreamSource::TFakeStreamSource(std::string stream) : stream_(std::move(stream))
{
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 4) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("fake stream source cannot listen");
    port_ = ntohs(address.sin_port);
    stop_ = ::eventfd(0, EFD_CLOEXEC);
    reset_ = ::eventfd(0, EFD_CLOEXEC);
    thread_ = std::thread([this] { Serve(); });
}

TFakeStreamSource::~TFakeStreamSource()
{
    const std::uint64_t one = 1;
    (void)!::write(stop_, &one, sizeof one);
    thread_.join();
    ::close(listener_);
    ::close(stop_);
    ::close(reset_);
}

std::size_t TFakeStreamSource::Delivered() const
{
    std::lock_guard lock(mutex_);
    return delivered_;
}

void TFakeStreamSource::ResetCurrent()
{
    const std::uint64_t one = 1;
    (void)!::write(reset_, &one, sizeof one);
}

void TFakeStreamSource::Serve()
{
    for (;;) {
        pollfd waits[2] = {{listener_, POLLIN, 0}, {stop_, POLLIN, 0}};
        if (::poll(waits, 2, -1) < 0)
            continue;
        if (waits[1].revents)
            return;
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        ServeConnection(fd);
        ::close(fd);
    }
}

void TFakeStreamSource::ServeConnection(int fd)
{
    std::size_t sent = 0;
    while (sent < stream_.size()) {
        pollfd stop{stop_, POLLIN, 0};
        if (::poll(&stop, 1, kPieceGapMs) > 0)
            return;
        const std::size_t piece = std::min(kPiece, stream_.size() - sent);
        const ssize_t n = ::send(fd, stream_.data() + sent, piece, MSG_NOSIGNAL);
        if (n <= 0)
            return;
        sent += static_cast<std::size_t>(n);
    }
    {
        std::lock_guard lock(mutex_);
        ++delivered_;
    }
    // Held open until the reader closes, a reset is asked for, or the end.
    for (;;) {
        pollfd waits[3] = {{fd, POLLIN, 0}, {stop_, POLLIN, 0}, {reset_, POLLIN, 0}};
        if (::poll(waits, 3, -1) < 0)
            continue;
        if (waits[2].revents) {
            std::uint64_t count = 0;
            (void)!::read(reset_, &count, sizeof count);
            const linger abort{1, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
            return;
        }
        if (waits[1].revents)
            return;
        char chunk[512];
        if (::recv(fd, chunk, sizeof chunk, 0) <= 0)
            return;
    }
}
