// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/filtergraph/GstPipelineGraph.h"

#include "platform/filtergraph/GstFilterEnum.h"
#include "platform/storage/GraphFile.h"
#include "platform/text/SystemErrorText.h"

// The body runs before recording_ is destroyed, so the listener is already cleared while the
// recording itself goes.
TGstPipelineGraph::~TGstPipelineGraph() { recording_.OnChanged(nullptr); }

// The enumerator works on the list of places as it stands at this call. Detach gives up the
// reference held here, so the caller has to release it.
HRESULT TGstPipelineGraph::EnumFilters(IEnumFilters** ppEnum)
{
    if (!ppEnum)
        return E_POINTER;
    *ppEnum = MakeFilterEnum(recording_.Places()).Detach();
    return S_OK;
}

HRESULT TGstPipelineGraph::Load(IStream* stm)
{
    if (!stm)
        return E_POINTER;
    std::string description;
    if (HRESULT hr = ReadGraphDescription(stm, description); FAILED(hr))
        return hr;
    // A writer that stored the terminating zero too is forgiven.
    while (!description.empty() && description.back() == '\0')
        description.pop_back();
    // An inner zero needs its own test: with length -1 the validation stops at the first zero, so
    // "a\0b" would pass on the strength of "a" alone.
    if (description.find('\0') != std::string::npos || !g_utf8_validate(description.data(), -1, nullptr))
        return ResultWithText("The graph description is not UTF-8 text");
    return recording_.Load(std::move(description));
}

void TGstPipelineGraph::SetResume(bool on, std::int32_t maxGapSeconds) { recording_.SetResume(on, maxGapSeconds); }

void TGstPipelineGraph::SetStatusListener(std::function<void(const TRecordingAccount&)> changed)
{
    recording_.OnChanged(std::move(changed));
}

std::vector<std::string> TGstPipelineGraph::RecordingFiles(const std::string& first) const
{
    return recording_.Files(first);
}

GstElement* PipelineOf(IUnknown* graph)
{
    // The cast gives null both for a null graph and for an object of another class.
    auto* ours = dynamic_cast<TGstPipelineGraph*>(graph);
    return ours ? ours->Pipeline() : nullptr;
}
