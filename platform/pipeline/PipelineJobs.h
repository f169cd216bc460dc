// SPDX-License-Identifier: GPL-2.0-or-later
// Calls on a pipeline that may wait for a streaming thread, a device or a
// file system (a state change, end-of-stream into a source) run on a helper
// thread of their own, one per call, so that one stuck call never holds up
// the next. The caller waits for a state change until a deadline; a change
// that outlasts it is let go: its helper keeps its own reference, takes the
// pipeline to NULL once the call returns, and then frees it.
#pragma once

#include "platform/gst/GstRef.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

using PipelineClock = std::chrono::steady_clock;

// A change of state running on a helper of its own, which holds its own
// reference to the element. Whoever began it may wait for it, look whether
// it has returned, or let it go: then the helper, once the call returns,
// takes the element to NULL (a change to NULL aside) and drops its reference,
// so that what the change opened is closed and the element freed there.
class TStateChange {
public:
    // returned, when given, is called on the helper once the call has
    // returned, unless the change was let go by then: it must only post
    // (platform/pipeline/MainLoopWake.h) or note.
    static std::shared_ptr<TStateChange> Begin(GstElement* element, GstState state,
                                               std::function<void()> returned = {});

    // The change's result once it has returned by deadline; none before,
    // and then, with letGo, the change is let go.
    std::optional<GstStateChangeReturn> WaitUntil(PipelineClock::time_point deadline, bool letGo = false);
    // The result if the call has returned, without waiting.
    std::optional<GstStateChangeReturn> Result();
    // Lets the change go unless its call has returned; true when let go.
    bool LetGoUnlessReturned();

    // The helper's side; public for make_shared only.
    struct TShared;
    explicit TStateChange(std::shared_ptr<TShared> shared) : shared_(std::move(shared)) {}

private:
    std::shared_ptr<TShared> shared_;
};

// Sets pipeline to state on a helper. The change's result when it returns by
// deadline; none when it is still under way then (it is let go).
std::optional<GstStateChangeReturn> ChangeStateBefore(GstElement* pipeline, GstState state,
                                                      PipelineClock::time_point deadline);

// Sends end-of-stream to each source element of pipeline, inner bins
// included, from a helper that holds its own references, and returns at
// once: a source whose streaming thread is held (in a sink waiting to play,
// in a blocking read) holds the sender too. Sending to the pipeline instead
// would hold its state lock all that time. The result says, once true, that
// every source has taken it.
using SentFlag = std::shared_ptr<const std::atomic<bool>>;
SentFlag SendEndOfStreamAside(GstElement* pipeline);

// Flushes downstream of every source, from a helper: a sink that waits to
// play releases the streaming thread it holds. For a pipeline on its way to
// NULL whose end-of-stream is still held up: the sender holds a source's
// state lock until that thread lets it go, and going to NULL stops the sinks
// in PAUSED first, where they would hold the thread for good.
void FlushSourcesAside(GstElement* pipeline);

// Helpers whose call has not returned yet.
int PipelineJobsRunning();

// Takes each file writer of a pipeline that was let go to NULL on its own,
// each within deadline, so that what it holds in its buffer reaches its file
// now rather than when the stuck call returns. Each is locked in its state:
// the pipeline's own change, once the stuck call returns, must not open the
// writer's file again.
void CloseWritersBefore(GstElement* pipeline, PipelineClock::time_point deadline);
