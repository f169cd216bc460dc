// SPDX-License-Identifier: GPL-2.0-or-later
// Named pipes standing in for devices that a graph reads or writes as files.
// Opening one end waits until the other end is open, and reading waits
// until the writer writes: the test plays the other end, or leaves it
// missing or quiet, and tells from /proc and from the pipe itself whether
// the server still holds its end.
#pragma once

#include "platform/os/UniqueFd.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <sys/types.h>
#include <thread>

namespace larkspan::test {

// Makes a FIFO at path; throws when it cannot.
void MakeFifo(const std::string& path);

// Whether one of pid's descriptors is the file at path (same device and inode).
bool HoldsFile(pid_t pid, const std::string& path);

// The write end opened at once: none when nobody has the read end open or
// is waiting to open it (ENXIO). A reader waiting in open is let through.
UniqueFd OpenWriteEndNow(const std::string& path);

// The read end, opened without waiting for a writer. It keeps the pipe
// drained, so a writer never blocks on a full pipe.
class TFifoReader {
public:
    explicit TFifoReader(const std::string& path);

    // Reads what has come; true once a writer has opened the pipe and every
    // writer has closed it since.
    bool WriterCameAndWent();
    std::int64_t BytesRead() const { return read_; }

private:
    UniqueFd fd_;
    std::int64_t read_ = 0;
};

// The writer of a device node: gives stream to each reader that opens the
// FIFO, from its start and at bytesPerSecond, from a thread; when the reader
// closes its end it waits for the next. Quiet() holds the end open and
// writes nothing more; Close() closes it and opens it no more.
class TFifoFeeder {
public:
    TFifoFeeder(std::string path, std::string stream, std::int64_t bytesPerSecond);
    ~TFifoFeeder();
    TFifoFeeder(const TFifoFeeder&) = delete;
    TFifoFeeder& operator=(const TFifoFeeder&) = delete;

    void Quiet() { quiet_ = true; }
    void Close();
    // Bytes written so far, to every reader together.
    std::int64_t Fed() const { return fed_.load(); }
    // Readers that have been fed from the start of the stream.
    int Readers() const { return readers_.load(); }

private:
    void Run();
    // Feeds one reader until it goes (true) or the feeder is told to stop.
    bool Feed(int fd);
    // Waits up to ms for fd's events or the stop; false once stopping.
    bool Wait(int fd, short events, int ms);

    const std::string path_;
    const std::string stream_;
    const std::int64_t bytesPerSecond_;
    UniqueFd stop_;  // eventfd: Close() or the destructor
    std::atomic<bool> quiet_{false};
    std::atomic<bool> closing_{false};
    std::atomic<std::int64_t> fed_{0};
    std::atomic<int> readers_{0};
    std::thread thread_;
};

}  // namespace larkspan::test
