// SPDX-License-Identifier: GPL-2.0-or-later
#include "tests/support/FifoWriter.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <stdexcept>
#include <sys/eventfd.h>
#include <unistd.h>

namespace larkspan::test {

// Writes one string into a FIFO, once, from a thread of its own. Run waits for a reader, writes
// until the data is used up or an error ends it, and then closes or keeps its end open as after_
// says. The destructor writes an eventfd that each of those waits polls, then joins; atomics let
// the test follow the progress meanwhile.
TFifoWriter::TFifoWriter(std::string path, std::string data, TAfter after)
    : path_(std::move(path)), data_(std::move(data)), after_(after), stop_(::eventfd(0, EFD_CLOEXEC))
{
    if (!stop_)
        throw std::runtime_error("cannot write " + path_);
    thread_ = std::thread([this] { Run(); });
}

TFifoWriter::~TFifoWriter()
{
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(stop_.Get(), &one, sizeof one);
    thread_.join();
}

void TFifoWriter::Run()
{
    // A write without a reader fails with EPIPE here instead of ending the
    // test's process.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    // The mask is this thread's own, so the rest of the process keeps its handling of SIGPIPE.
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    // The eventfd is not read, so this stays true once the destructor has written it. With fd -1
    // it is a plain pause that a stop cuts short.
    const auto stopping = [&](int fd, short events, int ms) {
        pollfd p[2] = {{stop_.Get(), POLLIN, 0}, {fd, events, 0}};
        ::poll(p, fd >= 0 ? 2 : 1, ms);
        return (p[0].revents & POLLIN) != 0;
    };
    // Opens once a reader is there (without one the open fails at once).
    UniqueFd end;
    while (!(end = UniqueFd(::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC))))
        if (stopping(-1, 0, 5))
            return;
    came_ = true;
    std::size_t at = 0;
    while (at < data_.size()) {
        const ssize_t n = ::write(end.Get(), data_.data() + at, data_.size() - at);
        if (n > 0) {
            at += static_cast<std::size_t>(n);
            written_ = static_cast<std::int64_t>(at);
        } else if (n < 0 && errno == EPIPE) {
            cutOff_ = true;
            return;
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
            // EAGAIN and EINTR go on to the wait below; other errors end the thread without
            // setting cutOff_.
            return;
        } else if (stopping(end.Get(), POLLOUT, 100)) {
            return;
        }
    }
    if (after_ == TAfter::Close)
        return;
    // Keeping end open spares the reader an end of stream. A stop wakes the poll before its 1000
    // ms are up.
    while (!stopping(-1, 0, 1000)) {
    }
}

}  // namespace larkspan::test
