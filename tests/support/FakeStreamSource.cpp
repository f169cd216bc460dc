// SPDX-License-Identifier: GPL-2.0-or-later
#include "tests/support/FakeStreamSource.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

namespace {
// Sends one fixed string to each accepted connection in timed pieces, counts the connection as
// delivered and then holds it open. The listener's thread does the serving; the test's thread
// shares the delivered count with it under a mutex and asks for a reset through an eventfd. That
// eventfd is watched only after delivery, so ResetCurrent belongs after Delivered has risen.
constexpr std::size_t kPiece = 16 * 1024;
constexpr int kPieceGapMs = 20;  // paced like a live source
}

TFakeStreamSource::TFakeStreamSource(std::string stream)
    : stream_(std::move(stream)), reset_(::eventfd(0, EFD_CLOEXEC)),
      listener_("fake stream source", 4, [this](UniqueFd connection) { ServeConnection(connection.Get()); })
{
}

std::size_t TFakeStreamSource::Delivered() const
{
    std::lock_guard lock(mutex_);
    return delivered_;
}

void TFakeStreamSource::ResetCurrent()
{
    const std::uint64_t one = 1;
    (void)!::write(reset_.Get(), &one, sizeof one);
}

void TFakeStreamSource::ServeConnection(int fd)
{
    std::size_t sent = 0;
    while (sent < stream_.size()) {
        // This poll is both the pause and the stop check: it gives 0 after 20 ms, so at most 16384
        // bytes go out per 20 ms, about 800 kB a second.
        pollfd stop{listener_.StopFd(), POLLIN, 0};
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
        pollfd waits[3] = {{fd, POLLIN, 0}, {listener_.StopFd(), POLLIN, 0}, {reset_.Get(), POLLIN, 0}};
        if (::poll(waits, 3, -1) < 0)
            continue;
        if (waits[2].revents) {
            // Reading clears the eventfd, so the next connection is not reset as well.
            std::uint64_t count = 0;
            (void)!::read(reset_.Get(), &count, sizeof count);
            // Must be set while fd is open; the close follows when the listener callback's
            // UniqueFd goes.
            const linger abort{1, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
            return;
        }
        if (waits[1].revents)
            return;
        // What the reader sends is discarded; it is read only to notice its close.
        char chunk[512];
        if (::recv(fd, chunk, sizeof chunk, 0) <= 0)
            return;
    }
}
