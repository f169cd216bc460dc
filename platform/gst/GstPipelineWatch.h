// Watches one pipeline's bus while its graph is loaded. The watch runs on
// the default GLib main context, which Qt's event loop drives on the main
// thread; the media control also takes messages itself when it must know at
// once (a failed start, the drain at stop).
//
// An error is logged with GStreamer's text and the element's name, and it
// stops the pipeline (nothing more can be recorded; a live source would run
// on for nothing). What was recorded before it is finished first: unless
// the failing element is a writer itself (a full disk), or the pipeline is
// short of PLAYING (after an error a bin never gets there, and its writers
// wait in preroll for it), end-of-stream runs down to the writers (a failing
// source sends it on its own; the others are sent it) and is waited for,
// within a bound, before the pipeline goes to NULL, so a muxer still writes
// its index and duration. Going to NULL has a bound too: a pipeline that
// does not get there is let go (LetGo()), and its graph builds a new one.
// Warnings are logged while they are wanted. End-of-stream is noted. After
// an error from a source or a demuxer, and none from a writer, the pipeline
// at NULL, the graph hears of it (OnSourceFailed), with the first error's
// text as the cause. Main thread only.
#pragma once

#include "platform/gst/GstRef.h"

#include "platform/gst/PipelineJobs.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>

class GstPipelineWatch {
public:
    using Clock = PipelineClock;

    explicit GstPipelineWatch(GstElement* pipeline);
    ~GstPipelineWatch();
    GstPipelineWatch(const GstPipelineWatch&) = delete;
    GstPipelineWatch& operator=(const GstPipelineWatch&) = delete;

    // Handles every message that waits on the bus now.
    void HandlePending();
    // Handles messages as they come until the pipeline reports
    // end-of-stream (true), a writer fails, so that none can come, or the
    // deadline passes (false). An error from any other element is logged
    // and the wait goes on: end-of-stream still runs past it.
    bool WaitForEndOfStream(Clock::time_point deadline);
    // Takes the first error waiting on the bus without logging it, for a
    // caller that reports it itself; notes it like any error. What else
    // waits (often a second, vaguer error about the same failure) is dropped.
    std::optional<std::string> TakeError();

    bool ErrorPosted() const { return errorPosted_; }
    // A writer failed while end-of-stream was waited for.
    bool WriterFailed() const { return writerFailed_; }
    // The pipeline did not reach NULL after an error within its bound and
    // was let go: its graph must replace it.
    bool LetGo() const { return letGo_; }
    bool EndOfStream() const { return endOfStream_; }
    // A new run: what came before is history.
    void Reset();

    // source: the failing element's name; cause: the run's first error,
    // with what its element logged at ERROR level when it did.
    using SourceFailed = std::function<void(const std::string& source, const std::string& cause)>;
    void OnSourceFailed(SourceFailed heard) { sourceFailed_ = std::move(heard); }

private:
    static gboolean OnBusMessage(GstBus* bus, GstMessage* message, gpointer self) noexcept;
    static GstBusSyncReply OnPosted(GstBus* bus, GstMessage* message, gpointer) noexcept;
    void Handle(GstMessage* message);
    void FinishAfterError();
    void StopAfterError();

    GstElement* pipeline_;  // owned by the graph, which outlives this watch
    GstRef<GstBus> bus_;
    bool watching_ = false;
    bool errorPosted_ = false;
    bool endOfStream_ = false;
    // Inside WaitForEndOfStream: an error is noted, not acted upon.
    bool waiting_ = false;
    bool writerFailed_ = false;
    bool letGo_ = false;
    // This run's first error ("MESSAGE (REASON)[; LOGGED]"), and whether a writer or
    // another sink has failed in it.
    std::string firstError_;
    bool sinkFailed_ = false;
    SourceFailed sourceFailed_;
};
