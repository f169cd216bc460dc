// Watches one pipeline's bus while its graph is loaded. The watch runs on
// the default GLib main context, which Qt's event loop drives on the main
// thread; the media control also takes messages itself when it must know at
// once (a failed start, the drain at stop).
//
// An error is logged with GStreamer's text and the element's name, and it
// stops the pipeline (nothing more can be recorded; a live source would run
// on for nothing). Warnings are logged while they are wanted. End-of-stream
// is noted. Main thread only.
#pragma once

#include "platform/gst/GstRef.h"

#include <chrono>
#include <optional>
#include <string>

class GstPipelineWatch {
public:
    using Clock = std::chrono::steady_clock;

    explicit GstPipelineWatch(GstElement* pipeline);
    ~GstPipelineWatch();
    GstPipelineWatch(const GstPipelineWatch&) = delete;
    GstPipelineWatch& operator=(const GstPipelineWatch&) = delete;

    // Handles every message that waits on the bus now.
    void HandlePending();
    // Handles messages as they come until one of `until` or an error has
    // been handled (its type is returned) or the deadline passes
    // (GST_MESSAGE_UNKNOWN).
    GstMessageType WaitFor(GstMessageType until, Clock::time_point deadline);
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

    GstElement* pipeline_;  // owned by the graph, which outlives this watch
    GstRef<GstBus> bus_;
    bool watching_ = false;
    bool errorPosted_ = false;
    bool endOfStream_ = false;
};
