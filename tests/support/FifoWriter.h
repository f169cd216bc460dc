// SPDX-License-Identifier: GPL-2.0-or-later
// The writer of a device node that comes once: it opens the FIFO as soon as
// a reader is there, writes what it was given as fast as the reader takes
// it, and then closes its end or stays connected without a word (a stalled
// writer). A reader that goes while it writes cuts it off: a real writer
// dies of SIGPIPE there; this one notes it and stops. From a thread of its
// own, bounded by its destructor.
#pragma once

#include "platform/os/UniqueFd.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

namespace larkspan::test {

class TFifoWriter {
public:
    enum class TAfter { Close, Stall };

    TFifoWriter(std::string path, std::string data, TAfter after);
    // Closes its end and waits for the thread.
    ~TFifoWriter();
    TFifoWriter(const TFifoWriter&) = delete;
    TFifoWriter& operator=(const TFifoWriter&) = delete;

    // Once the write end has been opened.
    bool Came() const { return came_.load(); }
    std::int64_t Written() const { return written_.load(); }
    // A write found no reader left (EPIPE).
    bool CutOff() const { return cutOff_.load(); }

private:
    void Run();

    const std::string path_;
    const std::string data_;
    const TAfter after_;
    UniqueFd stop_;  // eventfd: the destructor
    std::atomic<bool> came_{false};
    std::atomic<bool> cutOff_{false};
    std::atomic<std::int64_t> written_{0};
    std::thread thread_;
};

}  // namespace larkspan::test
