// SPDX-License-Identifier: GPL-2.0-or-later
// A graph that keeps a recording going when its source fails, and says what
// its recording does. With resume on, a failure or an end of a source or a
// demuxer while the graph runs (never one of the file writer's own, such as
// a full disk) finishes what was written, then the graph runs again after a
// back-off (1 s, doubling up to 10 s, back to 1 s whenever data has come):
// into the same file, appended, when the file is MPEG-TS (readers
// resynchronise at the join), else into a new file beside it, the first free
// name that adds "-2", "-3", ... before the extension. A source that stalls
// is waited for. Retries go on until Stop or the next Run, or, when a longest
// gap is set, until the source fails again after a gap without data longer
// than that. A source that reads a regular file to its end has ended for
// good. Off until SetResume turns it on.
#pragma once

#include "platform/com/Com.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// What the graph's recording does, from its Run to its Stop
// (platform/recording/Recording.h holds the moves between them).
enum class TRecordingStatus {
    Idle,              // no run, or stopped
    Opening,           // running; the device has not opened yet
    Recording,         // data goes into the files
    Stalled,           // running; nothing has reached the files for a while
    WaitingForSource,  // the source failed or ended; retries go on
    Stopping,          // paused on the way to the stop: the pipeline runs on
    Ended,             // ended by itself: the source gave up or an element failed
    WriterFailed,      // ended by itself: writing the file failed (a full disk)
};

const char* RecordingStatusName(TRecordingStatus status);

// What a recording did, for its account in the log: from the Run the
// recorder asked for until now, or until its stop.
struct TRecordingAccount {
    using Clock = std::chrono::steady_clock;
    TRecordingStatus status = TRecordingStatus::Idle;
    // Counts the runs the recorder asked for: a new value is a new recording.
    std::uint64_t run = 0;
    // The file the first writer was given at the Run ("" when none).
    std::string file;
    // Opening: the device waited for, as the pipeline names it.
    std::string device;
    // Data has reached the files; how long the device took to open.
    bool began = false;
    Clock::duration opening{};
    // From its beginning (or its Run, when it never began) to now or its end.
    Clock::duration length{};
    // Every writer's files, in order, and what they hold on disk now.
    std::vector<std::string> files;
    std::int64_t bytes = 0;
    int gaps = 0;
    Clock::duration lost{};
    // Ended, WriterFailed: what ended it, in words ("the source ended (...)").
    std::string endedBecause;
};

class IRecordingResume : public IUnknown {
public:
    static constexpr IID iid{0x6B0E4C21, 0x52A7, 0x4D3B, {0x9E, 0x41, 0x0C, 0x77, 0x2F, 0x18, 0xA5, 0xD3}};
    // on: retry after a source failure; maxGapSeconds: the longest gap
    // without data after which a failing source is no longer retried (0 or
    // less: no limit).
    virtual void SetResume(bool on, std::int32_t maxGapSeconds) = 0;
    // Called on the main thread once for every change of RecordingStatus,
    // with the account as it stands after the change.
    virtual void SetStatusListener(std::function<void(const TRecordingAccount&)> changed) = 0;
    virtual TRecordingStatus RecordingStatus() const = 0;
    virtual TRecordingAccount RecordingAccount() const = 0;
    // The files of the recording that the writer given `first` at the last
    // Run has written, `first` first, then its continuation files in order;
    // `first` alone for a name no writer was given.
    virtual std::vector<std::string> RecordingFiles(const std::string& first) const = 0;
};
