// SPDX-License-Identifier: GPL-2.0-or-later
// A graph that keeps a recording going when its source fails, and says what
// its recording does. With resume on, a failure of a source or a demuxer
// while the graph runs (never one of the file writer's own, such as a full
// disk) finishes what was written, then the graph runs again after a
// back-off (1 s, doubling up to 10 s, back to 1 s whenever data has come):
// into the same file, appended, when the file is MPEG-TS (readers
// resynchronise at the join), else into a new file beside it, the first free
// name that adds "-2", "-3", ... before the extension. A source that stalls
// is waited for. Retries go on until Stop or the next Run, or, when a longest
// gap is set, until the source fails again after a gap without data longer
// than that. Off until SetResume turns it on.
#pragma once

#include "platform/com/Com.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// What the graph's recording does, from its Run to its Stop.
enum class TRecordingStatus {
    Idle,              // no run, or stopped
    Recording,         // running, or opening its device
    WaitingForSource,  // the source failed; retries go on
    Ended,             // ended by itself: the source gave up or an element failed
    WriterFailed,      // ended by itself: writing the file failed (a full disk)
};

class IRecordingResume : public IUnknown {
public:
    static constexpr IID iid{0x6B0E4C21, 0x52A7, 0x4D3B, {0x9E, 0x41, 0x0C, 0x77, 0x2F, 0x18, 0xA5, 0xD3}};
    // on: retry after a source failure; maxGapSeconds: the longest gap
    // without data after which a failing source is no longer retried (0 or
    // less: no limit).
    virtual void SetResume(bool on, std::int32_t maxGapSeconds) = 0;
    // Called on the main thread whenever RecordingStatus may have changed.
    virtual void SetStatusListener(std::function<void()> changed) = 0;
    virtual TRecordingStatus RecordingStatus() const = 0;
    // The files of the recording that the writer given `first` at the last
    // Run has written, `first` first, then its continuation files in order;
    // `first` alone for a name no writer was given.
    virtual std::vector<std::string> RecordingFiles(const std::string& first) const = 0;
};
