// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/gst/BinWalk.h"

#include "platform/glib/GObjectPtr.h"

#include <algorithm>
#include <string>

namespace {

// The list holds references of its own, so an element stays valid for the caller even after it has
// left the bin.
std::vector<GstRef<GstElement>> Collect(GstIterator* it, bool leavesOnly)
{
    std::vector<GstRef<GstElement>> elements;
    GValue item = G_VALUE_INIT;
    for (bool done = false; !done;) {
        switch (gst_iterator_next(it, &item)) {
        case GST_ITERATOR_OK: {
            auto* element = GST_ELEMENT(g_value_get_object(&item));
            if (!leavesOnly || !GST_IS_BIN(element))
                elements.push_back(GstRef<GstElement>::Share(element));
            g_value_reset(&item);
            break;
        }
        case GST_ITERATOR_RESYNC:
            // The bin changed during the walk. The resync starts again from the beginning, so
            // elements kept from before would be listed twice.
            elements.clear();
            gst_iterator_resync(it);
            break;
        // An error ends the walk as the regular end does: what was gathered up to then is
        // returned.
        case GST_ITERATOR_ERROR:
        case GST_ITERATOR_DONE:
            done = true;
            break;
        }
    }
    g_value_unset(&item);
    return elements;
}

bool IsDescriptionBin(GstElement* element)
{
    // The type is compared exactly, because GST_IS_BIN would also accept every class derived from
    // a bin, such as decodebin.
    const GType type = G_OBJECT_TYPE(element);
    return type == GST_TYPE_BIN || type == GST_TYPE_PIPELINE;
}

void AppendInOrder(GstBin* bin, std::vector<GstRef<GstElement>>& out)
{
    // A bin adds each new child in front of the others, and the parser adds
    // them as it reads: reversed, the children stand as they were written.
    std::vector<GstRef<GstElement>> children = ChildrenOf(bin);
    // From "a ! b ! c" the bin holds c, b, a; reversed, that is a, b, c.
    std::reverse(children.begin(), children.end());
    for (GstRef<GstElement>& child : children) {
        // Taken before the move, which leaves child empty; the reference now in out keeps the
        // element alive through the recursion.
        GstElement* element = child.get();
        out.push_back(std::move(child));
        if (IsDescriptionBin(element))
            AppendInOrder(GST_BIN(element), out);
    }
}

}  // namespace

std::vector<GstRef<GstElement>> ChildrenOf(GstBin* bin)
{
    if (!bin)
        return {};
    GstIteratorPtr it(gst_bin_iterate_elements(bin));
    return Collect(it.get(), false);
}

std::vector<GstRef<GstElement>> AllElementsOf(GstBin* bin)
{
    if (!bin)
        return {};
    GstIteratorPtr it(gst_bin_iterate_recurse(bin));
    return Collect(it.get(), false);
}

std::vector<GstRef<GstElement>> LeafElementsOf(GstBin* bin)
{
    if (!bin)
        return {};
    GstIteratorPtr it(gst_bin_iterate_recurse(bin));
    return Collect(it.get(), true);
}

std::vector<GstRef<GstElement>> SourceElementsOf(GstElement* pipeline)
{
    std::vector<GstRef<GstElement>> sources;
    if (!pipeline || !GST_IS_BIN(pipeline))
        return sources;
    // Only leaves are asked, since a bin takes on the source flag of a source inside it and would
    // be listed beside that source.
    for (GstRef<GstElement>& element : LeafElementsOf(GST_BIN(pipeline)))
        if (GST_OBJECT_FLAG_IS_SET(element.get(), GST_ELEMENT_FLAG_SOURCE))
            sources.push_back(std::move(element));
    return sources;
}

std::string ElementPath(GstElement* element)
{
    if (!element)
        return "the pipeline";
    const GCharPtr path(gst_object_get_path_string(GST_OBJECT(element)));
    // A null element and a missing path give the same words, so the result can go straight into a
    // message.
    return path ? path.get() : "the pipeline";
}

std::vector<GstRef<GstElement>> ElementsInDescriptionOrder(GstBin* pipeline)
{
    std::vector<GstRef<GstElement>> out;
    if (pipeline)
        AppendInOrder(pipeline, out);
    return out;
}
