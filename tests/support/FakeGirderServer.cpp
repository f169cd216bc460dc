// SPDX-License-Identifier: GPL-2.0-or-later
#include "tests/support/FakeGirderServer.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

// Plays the server's side of a line-based exchange, recording what arrives before answering it.
// The listener's thread calls Serve, which starts a new record, runs ServeConnection until the
// connection ends and then counts it as finished; the test's thread reads the records and the
// count under the same mutex. DropCurrent reaches the serving thread through an eventfd that its
// poll watches beside the socket and the listener's stop descriptor.
TFakeGirderServer::TFakeGirderServer(TGirderScript script)
    : script_(std::move(script)), drop_(::eventfd(0, EFD_CLOEXEC)),
      listener_("fake Girder server", 8, [this](UniqueFd connection) { Serve(std::move(connection)); })
{
}

std::vector<std::string> TFakeGirderServer::Received() const
{
    std::lock_guard lock(mutex_);
    return received_;
}

std::size_t TFakeGirderServer::Finished() const
{
    std::lock_guard lock(mutex_);
    return finished_;
}

void TFakeGirderServer::DropCurrent()
{
    // The count stays in the eventfd until a serving loop reads it, so call this while a
    // connection is being served.
    const std::uint64_t one = 1;
    (void)!::write(drop_.Get(), &one, sizeof one);
}

void TFakeGirderServer::Serve(UniqueFd connection)
{
    {
        std::lock_guard lock(mutex_);
        received_.emplace_back();
    }
    ServeConnection(connection.Get());
    // Closed before the count goes up, so a test that sees Finished rise knows the descriptor is
    // already closed.
    connection.Reset();
    std::lock_guard lock(mutex_);
    ++finished_;
}

void TFakeGirderServer::ServeConnection(int fd)
{
    std::size_t linesSeen = 0;
    for (;;) {
        pollfd waits[3] = {{fd, POLLIN, 0}, {listener_.StopFd(), POLLIN, 0}, {drop_.Get(), POLLIN, 0}};
        if (::poll(waits, 3, -1) < 0)
            continue;
        if (waits[1].revents)
            return;
        // Bytes already here are taken before a drop, so that a test sees
        // everything the client wrote before it asked for the drop.
        if (waits[2].revents && !waits[0].revents) {
            std::uint64_t count = 0;
            (void)!::read(drop_.Get(), &count, sizeof count);
            return;
        }
        char chunk[4096];
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0)
            return;
        // Counting line feeds makes a line split over two chunks count once, when its end arrives;
        // a chunk with two gets both replies in turn.
        const std::size_t lines = static_cast<std::size_t>(std::count(chunk, chunk + n, '\n'));
        {
            std::lock_guard lock(mutex_);
            received_.back().append(chunk, static_cast<std::size_t>(n));
        }
        for (std::size_t i = 0; i < lines; ++i) {
            ++linesSeen;
            // linesSeen is at least 1 here, so 0 never matches. With 2, the challenge is sent and
            // the connection ends before the verdict.
            if (linesSeen == script_.hangUpAfterLines)
                return;
            if (script_.silent)
                continue;
            const std::string* reply = linesSeen == 1 ? &script_.challenge
                                     : linesSeen == 2 ? &script_.verdict
                                                      : nullptr;
            if (reply)
                (void)!::send(fd, reply->data(), reply->size(), MSG_NOSIGNAL);
        }
    }
}
