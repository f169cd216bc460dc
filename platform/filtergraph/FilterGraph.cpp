// SPDX-License-Identifier: GPL-2.0-or-later
// The graph engine's entry points: starting it for the process and making
// filter graphs.
#include "platform/filtergraph/FilterGraph.h"

#include "platform/gst/GstDebugLog.h"
#include "platform/filtergraph/GstPipelineGraph.h"

#include <gsf/gsf-utils.h>
#include <gst/gst.h>

void CoInitialize()
{
    // First, so that no line of GStreamer's log reaches stderr unescaped.
    RouteGstDebugLog();
    gst_init(nullptr, nullptr);
    gsf_init();
}

void CoUninitialize() {}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD, REFIID riid, void** ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    if (outer)
        return CLASS_E_NOAGGREGATION;
    if (!(clsid == CLSID_FilterGraph))
        return REGDB_E_CLASSNOTREG;
    return MakeComObject<TGstPipelineGraph>()->QueryInterface(riid, ppv);
}
