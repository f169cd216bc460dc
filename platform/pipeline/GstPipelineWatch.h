// SPDX-License-Identifier: GPL-2.0-or-later
// Reads one pipeline's bus for its session (platform/pipeline/PipelineSession.h).
// The watch runs on the default GLib main context, which Qt's event loop
// drives on the main thread; the session also takes messages itself when it
// must know at once (a failed start, the drain at a stop).
//
// Every error is logged with GStreamer's text and the element's path, and
// warnings while they are wanted. An error that comes while nobody waits on
// the bus goes to the session (OnError) with what it said and which side
// failed, and so does end-of-stream; the session keeps the run's first (its
// state says whether one came). Inside WaitForEndOfStream they are only
// noted in what the wait returns, and a writer's error ends that wait. The
// watch itself keeps no state of the run. Main thread only.
#pragma once

#include "platform/gst/GstRef.h"
#include "platform/pipeline/PipelineJobs.h"

#include <functional>
#include <optional>
#include <string>

// Which part of the pipeline an error came from.
enum class TFailedSide {
    Source,  // a source or a demuxer reading what one sends, and no sink has failed in this run
    Writer,  // an element with nothing downstream: a writer (a full disk) or another sink
    Other,   // anything between
};

struct TPipelineError {
    std::string element;  // its path, as gst-launch-1.0 prints it
    std::string cause;    // the error's text, with what its element logged
    TFailedSide side = TFailedSide::Other;
    bool endOfStream = false;  // no error: the sources ended
};

class GstPipelineWatch {
public:
    using Clock = PipelineClock;

    explicit GstPipelineWatch(GstElement* pipeline);
    ~GstPipelineWatch();
    GstPipelineWatch(const GstPipelineWatch&) = delete;
    GstPipelineWatch& operator=(const GstPipelineWatch&) = delete;

    void OnError(std::function<void(const TPipelineError&)> heard) { onError_ = std::move(heard); }
    void OnEndOfStream(std::function<void()> heard) { onEndOfStream_ = std::move(heard); }

    // Handles every message that waits on the bus now.
    void HandlePending();
    // What one wait for end-of-stream saw.
    struct TEndOfStreamWait {
        bool ended = false;         // the pipeline reported end-of-stream
        bool writerFailed = false;  // a writer or another sink failed: none can come
        bool errorSeen = false;     // an error came (logged already)
    };
    // Handles messages as they come until the pipeline reports end-of-stream,
    // a writer fails, or the deadline passes. An error from any other
    // element is logged and the wait goes on: end-of-stream still runs past it.
    TEndOfStreamWait WaitForEndOfStream(Clock::time_point deadline);
    // Takes the first error waiting on the bus without logging it, for a
    // caller that reports it itself. What else waits (often a second,
    // vaguer error about the same failure) is dropped.
    std::optional<std::string> TakeError();

private:
    static gboolean OnBusMessage(GstBus* bus, GstMessage* message, gpointer self) noexcept;
    static GstBusSyncReply OnPosted(GstBus* bus, GstMessage* message, gpointer) noexcept;
    // Inside a wait (`wait` given) errors and end-of-stream are noted
    // there, not told.
    void Handle(GstMessage* message, TEndOfStreamWait* wait);

    GstRef<GstBus> bus_;
    bool watching_ = false;
    std::function<void(const TPipelineError&)> onError_;
    std::function<void()> onEndOfStream_;
};
