// Reads one pipeline's bus for its session (platform/gst/PipelineSession.h).
// The watch runs on the default GLib main context, which Qt's event loop
// drives on the main thread; the session also takes messages itself when it
// must know at once (a failed start, the drain at a stop).
//
// Every error is logged with GStreamer's text and the element's path, and
// warnings while they are wanted. An error that comes while nobody waits on
// the bus goes to the session (OnError) with what the run's first error said
// and which side failed; one that comes inside WaitForEndOfStream is only
// noted, and a writer's ends that wait. End-of-stream is noted and told.
// Main thread only.
#pragma once

#include "platform/gst/GstRef.h"
#include "platform/gst/PipelineJobs.h"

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
    std::string cause;    // this run's first error, with what its element logged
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
    // Handles messages as they come until the pipeline reports end-of-stream
    // (true), a writer fails, so that none can come, or the deadline passes
    // (false). An error from any other element is logged and the wait goes
    // on: end-of-stream still runs past it.
    bool WaitForEndOfStream(Clock::time_point deadline);
    // Takes the first error waiting on the bus without logging it, for a
    // caller that reports it itself; notes it like any error. What else
    // waits (often a second, vaguer error about the same failure) is dropped.
    std::optional<std::string> TakeError();

    bool ErrorPosted() const { return errorPosted_; }
    // A writer failed while end-of-stream was waited for.
    bool WriterFailed() const { return writerFailed_; }
    bool EndOfStream() const { return endOfStream_; }

private:
    static gboolean OnBusMessage(GstBus* bus, GstMessage* message, gpointer self) noexcept;
    static GstBusSyncReply OnPosted(GstBus* bus, GstMessage* message, gpointer) noexcept;
    void Handle(GstMessage* message);

    GstRef<GstBus> bus_;
    bool watching_ = false;
    bool errorPosted_ = false;
    bool endOfStream_ = false;
    // Inside WaitForEndOfStream: an error is noted, not told.
    bool waiting_ = false;
    bool writerFailed_ = false;
    // This run's first error ("MESSAGE (REASON)[; LOGGED]"), and whether a
    // writer or another sink has failed in it.
    std::string firstError_;
    bool sinkFailed_ = false;
    std::function<void(const TPipelineError&)> onError_;
    std::function<void()> onEndOfStream_;
};
