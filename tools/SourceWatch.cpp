// SPDX-License-Identifier: GPL-2.0-or-later
#include "tools/SourceWatch.h"

#include "platform/filtergraph/GstPipelineGraph.h"
#include "platform/gst/BinWalk.h"
#include "platform/gst/ElementProperties.h"

#include <atomic>
#include <deque>
#include <mutex>
#include <utility>

// Counts what leaves each source element of a pipeline through probes on its source pads. The
// TSourceWatch constructor makes a record per source in a process-wide store, listens for new pads
// and probes those already there. From then on streaming threads raise the counts, and Sources()
// can read them at any time. The destructor takes the handlers and probes off but leaves the
// records, whose addresses the callbacks were given.
struct TWatchedSource {
    GstRef<GstElement> element;
    // Atomic because streaming threads raise it without taking the mutex.
    std::atomic<std::uint64_t> buffers{0};
    std::mutex mutex;  // probes: pads come on streaming threads
    // A probe id means something only to its own pad, so the two are kept together for the
    // removal.
    std::vector<std::pair<GstRef<GstPad>, gulong>> probes;
    gulong padAdded = 0;
};

namespace {

// One store per process (the tool tries one graph per run): a streaming
// thread of a pipeline that was let go may still pass a buffer after the
// watch has gone, and must never meet freed memory.
std::deque<TWatchedSource>& Store();

GstPadProbeReturn OnData(GstPad*, GstPadProbeInfo* info, gpointer data) noexcept
{
    auto* watched = static_cast<TWatchedSource*>(data);
    // A buffer list counts as one, however many buffers it holds. Relaxed order is enough, since
    // no other data depends on the count.
    if (GST_PAD_PROBE_INFO_TYPE(info) & (GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST))
        watched->buffers.fetch_add(1, std::memory_order_relaxed);
    return GST_PAD_PROBE_OK;
}

void Watch(TWatchedSource& watched, GstPad* pad)
{
    // pad-added reports sink pads too, and those carry nothing out of the source.
    if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC)
        return;
    const gulong id = gst_pad_add_probe(
        pad, static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST), OnData,
        &watched, nullptr);
    // Taken only to record the probe. Data may pass before that, which does no harm: OnData never
    // uses the list.
    std::lock_guard lock(watched.mutex);
    watched.probes.emplace_back(GstRef<GstPad>::Share(pad), id);
}

void OnPadAdded(GstElement*, GstPad* pad, gpointer data) noexcept
{
    Watch(*static_cast<TWatchedSource*>(data), pad);
}

// Where a source reads from, as its URI when it has one.
std::string AddressOf(GstElement* element)
{
    if (GST_IS_URI_HANDLER(element)) {
        gchar* uri = gst_uri_handler_get_uri(GST_URI_HANDLER(element));
        std::string text = uri ? uri : "";
        g_free(uri);
        // An empty URI says nothing, so the properties get their turn, device before location.
        if (!text.empty())
            return text;
    }
    for (const char* name : {"device", "location"})
        if (std::string value = StringProperty(element, name); !value.empty())
            return value;
    return {};
}

std::deque<TWatchedSource>& Store()
{
    static std::deque<TWatchedSource> store;
    return store;
}

}  // namespace

TSourceWatch::TSourceWatch(IUnknown* graph)
{
    GstElement* pipeline = graph ? PipelineOf(graph) : nullptr;
    if (!pipeline)
        return;
    for (GstRef<GstElement>& element : SourceElementsOf(pipeline)) {
        // Adding at the end of a deque leaves the existing records where they are, so &watched
        // stays good as callback data. A container that moves its elements would break that.
        TWatchedSource& watched = Store().emplace_back();
        watched.element = element;
        // Connected before the present pads are listed; the other way round, a pad added in
        // between could go unwatched.
        watched.padAdded = g_signal_connect(element.get(), "pad-added", G_CALLBACK(OnPadAdded), &watched);
        for (const GstRef<GstPad>& pad : SrcPadsOf(element.get()))
            Watch(watched, pad.get());
        watched_.push_back(&watched);
    }
}

TSourceWatch::~TSourceWatch()
{
    for (TWatchedSource* watched : watched_) {
        // Goes first, so that pads added from here on get no probe.
        g_signal_handler_disconnect(watched->element.get(), watched->padAdded);
        std::lock_guard lock(watched->mutex);
        for (auto& [pad, id] : watched->probes)
            gst_pad_remove_probe(pad.get(), id);
        // Lets go of the pads; the record and its reference to the element stay in the store.
        watched->probes.clear();
    }
}

std::vector<TSourceWatch::TSource> TSourceWatch::Sources() const
{
    std::vector<TSource> sources;
    // The counts are read one by one while data may still flow, so they are not a picture of a
    // single moment.
    for (const TWatchedSource* watched : watched_) {
        GstElement* element = watched->element.get();
        // The factory is borrowed and can be null, while the name is a copy that has to be freed.
        GstElementFactory* factory = gst_element_get_factory(element);
        gchar* name = gst_element_get_name(element);
        sources.push_back({watched->element, name ? name : "",
                           factory ? GST_OBJECT_NAME(factory) : "", AddressOf(element),
                           watched->buffers.load(std::memory_order_relaxed)});
        g_free(name);
    }
    return sources;
}
