// SPDX-License-Identifier: GPL-2.0-or-later
#include "tests/support/FileWrites.h"

#include "tests/support/FileSize.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <sys/inotify.h>
#include <unistd.h>

namespace larkspan::test {

// Counts, by name, how often files in one directory were closed after being open for writing. The
// constructor sets the inotify watch, so earlier closes are not seen; Counts drains the queued
// events without blocking and adds to totals kept between calls.
TFileWrites::TFileWrites(const std::string& dir)
    : dir_(dir), fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
{
    if (!fd_ || ::inotify_add_watch(fd_.Get(), dir.c_str(), IN_CLOSE_WRITE) < 0)
        throw std::runtime_error("cannot watch " + dir + ": " + std::strerror(errno));
}

const std::map<std::string, int>& TFileWrites::Counts()
{
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
        const ssize_t got = ::read(fd_.Get(), buffer, sizeof buffer);
        if (got <= 0)
            break;
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            // The kernel has dropped events, so the totals may be too low. Otherwise the size is
            // taken now, not at the close: a file since removed gives -1 and is not counted.
            if (event->mask & IN_Q_OVERFLOW)
                overflowed_ = true;
            else if (event->len > 0 && FileSize(dir_ + "/" + event->name) > 0)
                ++counts_[event->name];
            // len includes the padding after the name, so this lands on the next event.
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    return counts_;
}

}  // namespace larkspan::test
