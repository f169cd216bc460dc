// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/pipeline/WaitDiagnosis.h"

#include "platform/glib/GObjectPtr.h"
#include "platform/gst/BinWalk.h"
#include "platform/gst/ElementProperties.h"

#include <gst/base/gstbasesrc.h>

namespace {

struct TChange {
    GstState from = GST_STATE_VOID_PENDING;
    GstState to = GST_STATE_VOID_PENDING;
};

TChange ChangeOf(GstElement* element)
{
    GST_OBJECT_LOCK(element);
    const TChange change{GST_STATE(element), GST_STATE_NEXT(element)};
    GST_OBJECT_UNLOCK(element);
    return change;
}

// A change under way holds the element's state lock for as long as it runs;
// a sink that waits for its first buffer has returned and let it go.
bool HoldsItsStateLock(GstElement* element)
{
    if (!g_rec_mutex_trylock(GST_STATE_GET_LOCK(element)))
        return true;
    g_rec_mutex_unlock(GST_STATE_GET_LOCK(element));
    return false;
}

// The bins inside pipeline at any depth, innermost last.
std::vector<GstRef<GstElement>> BinsOf(GstElement* pipeline)
{
    std::vector<GstRef<GstElement>> bins = AllElementsOf(GST_BIN(pipeline));
    std::erase_if(bins, [](const GstRef<GstElement>& element) { return !GST_IS_BIN(element.get()); });
    return bins;
}

// A source still in its start: opening its device or file, which blocks
// whichever change called it (a parser asks its source whether it can be
// read at random, and that opens it inside the parser's own change).
bool StillOpening(GstElement* element)
{
    return GST_IS_BASE_SRC(element) && GST_OBJECT_FLAG_IS_SET(element, GST_BASE_SRC_FLAG_STARTING) &&
           !GST_OBJECT_FLAG_IS_SET(element, GST_BASE_SRC_FLAG_STARTED);
}

std::string DescribeChange(GstElement* element, const TChange& change)
{
    return ElementPath(element) + DeviceText(element) + " is still changing from " +
           gst_element_state_get_name(change.from) + " to " + gst_element_state_get_name(change.to);
}

bool HadEndOfStream(GstElement* sink)
{
    bool all = true;
    GST_OBJECT_LOCK(sink);
    for (const GList* p = sink->sinkpads; p; p = p->next)
        all = all && GST_PAD_IS_EOS(GST_PAD(p->data));
    GST_OBJECT_UNLOCK(sink);
    return all;
}

}  // namespace

std::string DeviceText(GstElement* element)
{
    std::string device = DeviceOf(element);
    if (device.empty())
        device = StringProperty(element, "uri");  // a bin that makes its own source
    return device.empty() ? std::string() : " (\"" + device + "\")";
}

std::string StuckStateChange(GstElement* pipeline)
{
    if (pipeline && GST_IS_BIN(pipeline)) {
        const std::vector<GstRef<GstElement>> elements = LeafElementsOf(GST_BIN(pipeline));
        for (const GstRef<GstElement>& element : elements)
            if (StillOpening(element.get()))
                return ElementPath(element.get()) + DeviceText(element.get()) + " is still opening";
        for (const GstRef<GstElement>& element : elements) {
            const TChange change = ChangeOf(element.get());
            if (change.to != GST_STATE_VOID_PENDING && HoldsItsStateLock(element.get()))
                return DescribeChange(element.get(), change);
        }
        // A bin whose change holds it while it makes or opens what it
        // holds (urisourcebin opening its URI): named before the pipeline.
        for (const GstRef<GstElement>& bin : BinsOf(pipeline)) {
            const TChange change = ChangeOf(bin.get());
            if (change.to != GST_STATE_VOID_PENDING && HoldsItsStateLock(bin.get()) && !DeviceText(bin.get()).empty())
                return DescribeChange(bin.get(), change);
        }
        // Held by another call (end-of-stream into a source whose thread
        // is blocked), so the change has not even begun there.
        for (const GstRef<GstElement>& element : elements)
            if (HoldsItsStateLock(element.get()))
                return ElementPath(element.get()) + DeviceText(element.get()) + " is still held in " +
                       gst_element_state_get_name(ChangeOf(element.get()).from);
    }
    if (!pipeline)
        return "the pipeline";
    TChange change = ChangeOf(pipeline);
    if (change.to == GST_STATE_VOID_PENDING)
        change.to = GST_STATE_TARGET(pipeline);
    return DescribeChange(pipeline, change);
}

std::string LetGoText(const std::string& doing, const std::string& bound, GstElement* pipeline)
{
    return "Could not " + doing + " the pipeline within " + bound + ": " + StuckStateChange(pipeline) +
           "; the pipeline is let go";
}

std::string SinksWithoutEndOfStream(GstElement* pipeline)
{
    std::string sinks;
    if (!pipeline || !GST_IS_BIN(pipeline))
        return sinks;
    for (const GstRef<GstElement>& element : LeafElementsOf(GST_BIN(pipeline))) {
        if (!GST_OBJECT_FLAG_IS_SET(element.get(), GST_ELEMENT_FLAG_SINK) || HadEndOfStream(element.get()))
            continue;
        sinks += (sinks.empty() ? "" : ", ") + ElementPath(element.get());
    }
    return sinks;
}
