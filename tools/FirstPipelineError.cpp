#include "tools/FirstPipelineError.h"

#include "platform/glib/GObjectPtr.h"
#include "platform/gst/GstPipelineGraph.h"

#include <gst/gst.h>

#include <mutex>

namespace {

// One per process (the tool tries one graph per run), so that a streaming
// thread still emitting as the watch is taken off never meets freed memory.
struct TSeenError {
    std::mutex mutex;
    std::optional<TFirstPipelineError::TError> first;
};
TSeenError& SeenError()
{
    static TSeenError seen;
    return seen;
}

void OnErrorMessage(GstBus*, GstMessage* message, gpointer)
{
    GErrorOut error;
    gchar* debug = nullptr;
    gst_message_parse_error(message, error.put(), &debug);
    g_free(debug);
    GstObject* from = GST_MESSAGE_SRC(message);
    const GCharPtr path(from ? gst_object_get_path_string(from) : nullptr);
    TFirstPipelineError::TError seenNow{path ? path.get() : "the pipeline", error.message()};
    TSeenError& seen = SeenError();
    std::lock_guard lock(seen.mutex);
    if (!seen.first)
        seen.first = std::move(seenNow);
}

}  // namespace

TFirstPipelineError::TFirstPipelineError(IUnknown* graph)
{
    GstElement* pipeline = graph ? PipelineOf(graph) : nullptr;
    if (!pipeline)
        return;
    GstBus* bus = gst_element_get_bus(pipeline);
    if (!bus)
        return;
    {
        TSeenError& seen = SeenError();
        std::lock_guard lock(seen.mutex);
        seen.first.reset();
    }
    gst_bus_enable_sync_message_emission(bus);
    handler_ = g_signal_connect(bus, "sync-message::error", G_CALLBACK(OnErrorMessage), nullptr);
    bus_ = bus;
}

TFirstPipelineError::~TFirstPipelineError()
{
    if (!bus_)
        return;
    auto* bus = static_cast<GstBus*>(bus_);
    g_signal_handler_disconnect(bus, handler_);
    gst_bus_disable_sync_message_emission(bus);
    gst_object_unref(bus);
}

std::optional<TFirstPipelineError::TError> TFirstPipelineError::Error() const
{
    TSeenError& seen = SeenError();
    std::lock_guard lock(seen.mutex);
    return seen.first;
}
