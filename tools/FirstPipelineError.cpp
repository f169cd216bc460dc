// SPDX-License-Identifier: GPL-2.0-or-later
#include "tools/FirstPipelineError.h"

#include "platform/glib/GObjectPtr.h"
#include "platform/gst/BinWalk.h"
#include "platform/filtergraph/GstPipelineGraph.h"

#include <mutex>

namespace {

// One per process (the tool tries one graph per run), so that a streaming
// thread still emitting as the watch is taken off never meets freed memory.
struct TSeenError {
    // Held around each access to first, since messages are handled in the thread that posts them
    // while Error() reads from its caller's.
    std::mutex mutex;
    std::optional<TFirstPipelineError::TError> first;
};
TSeenError& SeenError()
{
    static TSeenError seen;
    return seen;
}

void OnErrorMessage(GstBus*, GstMessage* message, gpointer) noexcept
{
    GErrorOut error;
    gst_message_parse_error(message, error.put(), nullptr);
    GstObject* from = GST_MESSAGE_SRC(message);
    // A message's source can be null or no element at all (a pad, say), so the cast waits for
    // GST_IS_ELEMENT.
    TFirstPipelineError::TError seenNow{from && GST_IS_ELEMENT(from) ? ElementPath(GST_ELEMENT(from)) : "the pipeline",
                                        error.message()};
    TSeenError& seen = SeenError();
    std::lock_guard lock(seen.mutex);
    // One failure often sets off errors in other elements, so later ones are dropped.
    if (!seen.first)
        seen.first = std::move(seenNow);
}

}  // namespace

TFirstPipelineError::TFirstPipelineError(IUnknown* graph)
{
    GstElement* pipeline = graph ? PipelineOf(graph) : nullptr;
    if (!pipeline)
        return;
    GstRef<GstBus> bus = GstRef<GstBus>::Adopt(gst_element_get_bus(pipeline));
    if (!bus)
        return;
    {
        TSeenError& seen = SeenError();
        std::lock_guard lock(seen.mutex);
        // The store outlives each watch, so an earlier run's error is cleared here, before the
        // handler is connected; clearing later could discard a fresh one.
        seen.first.reset();
    }
    // Without this the bus emits no sync-message signal. The bus counts the calls, so the
    // destructor pairs it with one disable.
    gst_bus_enable_sync_message_emission(bus.get());
    handler_ = g_signal_connect(bus.get(), "sync-message::error", G_CALLBACK(OnErrorMessage), nullptr);
    // Set last: an empty bus_ tells the destructor that there is nothing to undo.
    bus_ = std::move(bus);
}

TFirstPipelineError::~TFirstPipelineError()
{
    if (!bus_)
        return;
    g_signal_handler_disconnect(bus_.get(), handler_);
    gst_bus_disable_sync_message_emission(bus_.get());
}

std::optional<TFirstPipelineError::TError> TFirstPipelineError::Error() const
{
    TSeenError& seen = SeenError();
    std::lock_guard lock(seen.mutex);
    return seen.first;
}
