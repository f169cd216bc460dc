// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/filtergraph/GraphDot.h"

#include "platform/filtergraph/GstPipelineGraph.h"

#include <gst/gst.h>

HRESULT GraphToDot(IUnknown* graph, std::string& dot)
{
    dot.clear();
    GstElement* pipeline = graph ? PipelineOf(graph) : nullptr;
    if (!pipeline || !GST_IS_BIN(pipeline))
        return E_NOINTERFACE;
    // GStreamer's own drawing: every element with its state, pads and caps.
    gchar* text = gst_debug_bin_to_dot_data(GST_BIN(pipeline), GST_DEBUG_GRAPH_SHOW_ALL);
    if (!text)
        return E_FAIL;
    dot = text;
    g_free(text);
    return S_OK;
}
