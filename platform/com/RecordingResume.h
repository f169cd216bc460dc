// A graph that keeps a recording going when its source fails. With resume
// on, a failure of a source or a demuxer while the graph runs (never one of
// the file writer's own, such as a full disk) finishes what was written,
// then the graph runs again after a back-off (1 s, doubling up to 10 s):
// into the same file, appended, when the file is MPEG-TS (readers
// resynchronise at the join), else into a new file beside it whose name
// adds "-2", "-3", ... before the extension. Retries go on until Stop, the
// next Run, or a gap without data longer than the most allowed, which ends
// the recording as a failure did before. Off until SetResume turns it on.
#pragma once

#include "platform/com/Com.h"

#include <cstdint>
#include <functional>
#include <string>

class IRecordingResume : public IUnknown {
public:
    static constexpr IID iid{0x6B0E4C21, 0x52A7, 0x4D3B, {0x9E, 0x41, 0x0C, 0x77, 0x2F, 0x18, 0xA5, 0xD3}};
    // on: retry after a source failure; maxGapSeconds: the longest gap
    // without data before the recording ends (at least 1).
    virtual void SetResume(bool on, std::int32_t maxGapSeconds) = 0;
    // Called on the main thread whenever WaitingForSource changes.
    virtual void SetResumeListener(std::function<void()> changed) = 0;
    // A source has failed and the graph waits for it to come back.
    virtual bool WaitingForSource() const = 0;
    // The file the writer given `first` at the last Run writes now: its
    // continuation once the recording went on beside it, else `first`
    // itself (also for a name no writer was given).
    virtual std::string FileWrittenFor(const std::string& first) const = 0;
};
