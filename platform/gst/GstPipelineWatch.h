// Watches one pipeline's bus while its graph is loaded. The watch runs on
// the default GLib main context, which Qt's event loop drives on the main
// thread; the media control also takes messages itself when it must know at
// once (a failed start, the drain at stop).
//
// An error is logged with GStreamer's text and the element's name, and it
// stops the pipeline (nothing more can be recorded; a live source would run
// on for nothing). What was recorded before it is finished first: unless
// the failing element is a writer itself (a full disk), end-of-stream runs
// down to the writers (a failing source sends it on its own; the others are
// sent it) and is waited for, within a bound, before the pipeline goes to
// NULL, so a muxer still writes its index and duration. Warnings are logged
// while they are wanted. End-of-stream is noted. Main thread only.
#pragma once

#include "platform/gst/GstRef.h"

#include <chrono>
#include <optional>
#include <string>

// Sends end-of-stream to every source element of the pipeline, inner bins
// included, each on its own. Sending it to the pipeline would hold the
// pipeline's state lock while a source waits for its streaming thread, and
// that thread may be held in a sink that waits for the pipeline to reach
// PLAYING, which needs that lock: a deadlock when a paused pipeline is set
// playing and ended at once.
void SendEndOfStream(GstElement* pipeline);

class GstPipelineWatch {
public:
    using Clock = std::chrono::steady_clock;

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
    bool EndOfStream() const { return endOfStream_; }
    // A new run: what came before is history.
    void Reset();

private:
    static gboolean OnBusMessage(GstBus* bus, GstMessage* message, gpointer self) noexcept;
    void Handle(GstMessage* message);
    void FinishAfterError();

    GstElement* pipeline_;  // owned by the graph, which outlives this watch
    GstRef<GstBus> bus_;
    bool watching_ = false;
    bool errorPosted_ = false;
    bool endOfStream_ = false;
    // Inside WaitForEndOfStream: an error is noted, not acted upon.
    bool waiting_ = false;
    bool writerFailed_ = false;
};
