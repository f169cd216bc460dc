// SPDX-License-Identifier: GPL-2.0-or-later
// Registering the live graph in the running object table, so that a graph
// viewer can find it under "FilterGraph <address> pid <process id>".
// Only the graph loaded at the moment of registering is registered.
#include "app/Main.h"
#include "graph/GraphRotView.h"
#include "platform/os/CurrentProcessId.h"
#include "platform/rot/RunningObjectTable.h"
#include "platform/text/Utf16.h"

#include <cstdint>
#include <cstdio>

namespace {

// %p as exactly 8 upper-case hexadecimal digits (the address's low 32 bits),
// %x as upper-case hexadecimal without leading zeros.
std::u16string MonikerItemName(const void* graph, DWORD processId)
{
    char text[64];
    std::snprintf(text, sizeof text, "FilterGraph %08X pid %X",
                  static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(graph) & 0xFFFFFFFFu),
                  static_cast<unsigned>(processId));
    return TextToUtf16(text);
}

}  // namespace

HRESULT TfrmMain::AddGraphToROT()
{
    if (!Graph)
        return S_OK;
    ComPtr<IRunningObjectTable> rot;
    HRESULT hr = GetRunningObjectTable(0, rot.put());
    if (hr != S_OK)
        return hr;
    const std::u16string item = MonikerItemName(Graph.get(), GetCurrentProcessId());
    ComPtr<IMoniker> moniker;
    hr = CreateItemMoniker(u"!", item.c_str(), moniker.put());
    if (hr != S_OK)
        return hr;
    DWORD cookie = 0;
    // Flags 0: a weak registration, visible to this user only. A viewer
    // gets the graph's drawing.
    hr = rot->Register(0, MakeGraphRotView(Graph.get()).get(), moniker.get(), &cookie);
    if (SUCCEEDED(hr))
        RotCookie = cookie;
    return hr;
}

HRESULT TfrmMain::RemoveGraphFromROT()
{
    if (RotCookie == 0)
        return S_OK;
    ComPtr<IRunningObjectTable> rot;
    const HRESULT hr = GetRunningObjectTable(0, rot.put());
    if (hr != S_OK)
        return hr;  // the cookie stays: a later UnloadGraph tries again
    const HRESULT revoked = rot->Revoke(RotCookie);
    RotCookie = 0;
    return revoked;
}
