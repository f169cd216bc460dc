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
#include <memory>
#include <optional>

using PipelineClock = std::chrono::steady_clock;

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

// Takes pipeline to NULL within bound. One that does not get there is named
// in the log and left to its helper, its writers closed on their own
// (CloseWritersBefore); none then.
std::optional<GstStateChangeReturn> StopWithin(GstElement* pipeline, std::chrono::milliseconds bound);

// Takes each file writer of a pipeline that was let go to NULL on its own,
// each within deadline, so that what it holds in its buffer reaches its file
// now rather than when the stuck call returns.
void CloseWritersBefore(GstElement* pipeline, PipelineClock::time_point deadline);
