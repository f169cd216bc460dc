// SPDX-License-Identifier: GPL-2.0-or-later
#include "tests/support/Fifo.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <poll.h>
#include <stdexcept>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

namespace larkspan::test {

namespace fs = std::filesystem;

// Makes named pipes and plays either end of them for a test. The reader drains its pipe and tells
// from the poll flags whether writers have come and gone; the feeder's thread writes a repeating
// stream at a set rate to one reader after another. Run retries the open until a reader is there
// and hands the descriptor to Feed, whose result says whether to look for the next reader or end
// the thread. The feeder pauses in Wait, which the stop eventfd written by Close cuts short.
void MakeFifo(const std::string& path)
{
    if (::mkfifo(path.c_str(), 0600) != 0)
        throw std::runtime_error("cannot make the FIFO " + path);
}

bool HoldsFile(pid_t pid, const std::string& path)
{
    struct stat wanted {};
    if (::stat(path.c_str(), &wanted) != 0)
        return false;
    // A process that has gone or a directory that cannot be read sets error and gives false
    // instead of a throw.
    std::error_code error;
    for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", error), end; !error && it != end;
         it.increment(error)) {
        // stat follows the link to the file itself without opening it.
        struct stat held {};
        // A descriptor closed since it was listed fails the stat and is passed over.
        if (::stat(it->path().c_str(), &held) == 0 && held.st_dev == wanted.st_dev && held.st_ino == wanted.st_ino)
            return true;
    }
    return false;
}

UniqueFd OpenWriteEndNow(const std::string& path)
{
    // The descriptor stays non-blocking, so writing to a full pipe gives EAGAIN, which Feed waits
    // out.
    return UniqueFd(::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
}

TFifoReader::TFifoReader(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC))
{
    if (!fd_)
        throw std::runtime_error("cannot open the read end of " + path);
}

bool TFifoReader::WriterCameAndWent()
{
    char buffer[65536];
    ssize_t n;
    // Ends at 0 when no writer is there and at -1 when one is there but has written nothing more.
    // A 0 cannot tell a writer yet to come from one that left, so the poll decides.
    while ((n = ::read(fd_.Get(), buffer, sizeof buffer)) > 0)
        read_ += n;
    // Linux reports a hang-up on the read end only when a writer has come
    // since the open and none is left.
    pollfd p{fd_.Get(), POLLIN, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & POLLHUP) != 0;
}

TFifoFeeder::TFifoFeeder(std::string path, std::string stream, std::int64_t bytesPerSecond)
    : path_(std::move(path)), stream_(std::move(stream)), bytesPerSecond_(bytesPerSecond),
      stop_(::eventfd(0, EFD_CLOEXEC))
{
    // Feed takes its offset modulo the stream's size, so an empty stream must be refused; at a
    // rate of 0 no byte would ever be due.
    if (!stop_ || stream_.empty() || bytesPerSecond_ <= 0)
        throw std::runtime_error("cannot feed " + path_);
    thread_ = std::thread([this] { Run(); });
}

TFifoFeeder::~TFifoFeeder()
{
    Close();
}

void TFifoFeeder::Close()
{
    // Only the first call gets past this, so the destructor may follow an explicit Close; joining
    // a second time would throw.
    if (closing_.exchange(true))
        return;
    const std::uint64_t one = 1;
    (void)!::write(stop_.Get(), &one, sizeof one);
    thread_.join();
}

bool TFifoFeeder::Wait(int fd, short events, int ms)
{
    pollfd waits[2] = {{stop_.Get(), POLLIN, 0}, {fd, events, 0}};
    ::poll(waits, fd >= 0 ? 2 : 1, ms);
    // The eventfd is never read, so once Close has written it every later Wait returns false at
    // once.
    return waits[0].revents == 0;
}

void TFifoFeeder::Run()
{
    for (;;) {
        // No reader yet: look again shortly, as a device's driver would
        // when nobody reads it.
        UniqueFd fd = OpenWriteEndNow(path_);
        if (!fd) {
            if (!Wait(-1, 0, 10))
                return;
            continue;
        }
        ++readers_;
        if (!Feed(fd.Get()))
            return;
    }
}

bool TFifoFeeder::Feed(int fd)
{
    using Clock = std::chrono::steady_clock;
    constexpr std::int64_t kChunk = 7 * 188 * 4;
    const auto start = Clock::now();
    std::int64_t offset = 0;  // into this reader's share, wrapping round the stream
    for (;;) {
        if (quiet_) {
            // Holding the end open; POLLERR says the reader has gone.
            if (!Wait(fd, POLLERR, 50))
                return false;
            // Wait returns true for a timeout as well as for an event, so this asks again. POLLERR
            // is reported even when no events are requested.
            pollfd p{fd, 0, 0};
            if (::poll(&p, 1, 0) == 1 && (p.revents & POLLERR))
                return true;
            continue;
        }
        const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
        // At 1000000 bytes a second, 5000 bytes are due after 5 ms; with offset at 3000, up to
        // 2000 are written now. Measuring from the start makes up for time lost on a full pipe.
        const std::int64_t due = elapsed * bytesPerSecond_ / 1000000;
        if (offset >= due) {
            if (!Wait(-1, 0, 5))
                return false;
            continue;
        }
        // With a stream of 1000 bytes, offset 2300 gives at 300 and at most 700 bytes, so the next
        // write begins again at 0.
        const auto at = static_cast<std::size_t>(offset % static_cast<std::int64_t>(stream_.size()));
        const std::size_t size = std::min({static_cast<std::size_t>(due - offset), static_cast<std::size_t>(kChunk),
                                           stream_.size() - at});
        const ssize_t n = ::write(fd, stream_.data() + at, size);
        if (n > 0) {
            offset += n;
            fed_ += n;
        } else if (n < 0 && errno == EAGAIN) {
            if (!Wait(fd, POLLOUT, 50))
                return false;
        } else if (n < 0 && errno != EINTR) {
            return true;  // EPIPE: the reader closed its end
        }
    }
}

}  // namespace larkspan::test
