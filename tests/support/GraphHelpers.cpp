// SPDX-License-Identifier: GPL-2.0-or-later
#include "tests/support/GraphHelpers.h"

#include "platform/filtergraph/FilterGraph.h"
#include "platform/storage/MemoryStream.h"

#include <functional>

namespace larkspan::test {

// Builds a filter graph by feeding the description through a memory stream to the graph's own
// IPersistStream, and looks its filters up through the enumerator. FilterNamed and FilterNames
// both walk with ForEachFilter, which visits nothing for a null graph, so they then give no filter
// and an empty list.
ComPtr<IGraphBuilder> GraphFromDescription(const std::string& description, HRESULT* hr)
{
    HRESULT ignored;
    // Each step stores its code here, so a caller's hr ends up with the code of the step that
    // failed.
    HRESULT& result = hr ? *hr : ignored;
    ComPtr<IGraphBuilder> graph;
    result = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER,
                              IGraphBuilder::iid, graph.put_void());
    if (FAILED(result))
        return {};
    ComPtr<IPersistStream> persist;
    ComPtr<IStream> stream;
    if (FAILED(result = graph.As(persist)) || FAILED(result = CreateMemoryStream(description, stream.put())) ||
        FAILED(result = persist->Load(stream.get())))
        return {};
    return graph;
}

namespace {

void ForEachFilter(IGraphBuilder* graph, const std::function<void(const ComPtr<IBaseFilter>&)>& visit)
{
    ComPtr<IEnumFilters> filters;
    if (!graph || FAILED(graph->EnumFilters(filters.put())))
        return;
    filters->Reset();
    ComPtr<IBaseFilter> filter;
    while (filters->Next(1, filter.put(), nullptr) == S_OK)
        visit(filter);
}

}  // namespace

ComPtr<IBaseFilter> FilterNamed(IGraphBuilder* graph, const std::string& name)
{
    ComPtr<IBaseFilter> found;
    ForEachFilter(graph, [&](const ComPtr<IBaseFilter>& filter) {
        // The walk does not stop at a match: of two filters with one name, the last enumerated is
        // returned.
        if (filter->Name() == name)
            found = filter;
    });
    return found;
}

std::vector<std::string> FilterNames(IGraphBuilder* graph)
{
    std::vector<std::string> names;
    ForEachFilter(graph, [&](const ComPtr<IBaseFilter>& filter) { names.push_back(filter->Name()); });
    return names;
}

}  // namespace larkspan::test
