#include "app/Main.h"

#include "graph/GraphLoading.h"
#include "platform/filtergraph/FilterGraph.h"
#include "platform/log/DebugLog.h"
#include "platform/storage/CompoundFile.h"
#include "platform/storage/GraphFile.h"
#include "platform/text/SystemErrorText.h"
#include "platform/text/Utf16.h"

#include <cstdio>

namespace {

void AddToLog(const std::string& line) { DebugLog.Add(line); }

std::string HexCode(HRESULT code)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(code));
    return text;
}

}  // namespace

std::string WhyNotAGraphFile(const std::string& name)
{
    const std::u16string wideName = TextToUtf16(name);
    if (wideName.size() > kMaxGraphFileNameUnits)
        return "the name is longer than 1024 UTF-16 units";
    const HRESULT hr = StgIsStorageFile(wideName.c_str());
    if (hr == S_FALSE)
        return "it is not a compound file (graph files are written by \"larkspan-graph save\")";
    if (FAILED(hr)) {
        const std::string text = SystemErrorText(hr);
        return text.empty() ? "error " + HexCode(hr) : text;
    }
    return {};
}

std::string GraphFileFailureCause(const std::string& name, HRESULT loadResult)
{
    if (std::string why = WhyNotAGraphFile(name); !why.empty())
        return why;
    if (loadResult == STG_E_FILENOTFOUND)
        return "it holds no stream \"ActiveMovieGraph\"";
    const std::string text = SystemErrorText(loadResult);
    return text.empty() ? "error " + HexCode(loadResult) : text;
}

bool FindDumpFilterIn(IGraphBuilder* graph, ComPtr<IBaseFilter>& dumpFilter,
                      const std::function<void(const std::string&)>& addLine)
{
    bool found = false;
    ComPtr<IEnumFilters> filters;
    if (!graph || FAILED(graph->EnumFilters(filters.put())))
        return false;
    filters->Reset();
    ComPtr<IBaseFilter> filter;
    while (filters->Next(1, filter.put(), nullptr) == S_OK) {
        ComPtr<IFileSinkFilter> fileSink;
        if (SUCCEEDED(filter.As(fileSink))) {
            if (dumpFilter)
                addLine("More than one dump filter found!");
            dumpFilter = filter;
            found = true;
        }
    }
    return found;
}

void TfrmMain::LoadGraph()
{
    ReleaseGraph();
    UseFilterSize = true;
    try {
        HRESULT hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER,
                                      IGraphBuilder::iid, Graph.put_void());
        if (FAILED(hr))
            DebugLog.Add(SystemErrorText(hr));
        if (Graph) {
            hr = LoadGraphFile(Graph.get(), FileName);
            if (FAILED(hr)) {
                DebugLog.Add(SystemErrorText(hr));
                // The code's text alone does not say which file or why.
                DebugLog.Add("Cannot load the graph file \"" + FileName + "\": " + GraphFileFailureCause(FileName, hr));
                ReleaseGraph();
            }
        }
        if (Graph && !FindDumpFilter())
            DebugLog.Add("Could not find dump filter!");
        SetUpResume();
    } catch (...) {
        ReleaseGraph();
    }
}

HRESULT TfrmMain::LoadGraphFile(IGraphBuilder* graph, const std::string& name)
{
    if (!graph)
        return E_POINTER;
    // Released in reverse order of acquisition when this scope ends.
    TGraphFile file;
    HRESULT hr = OpenGraphFile(name, file);
    if (FAILED(hr))
        return hr;
    ComPtr<IPersistStream> persist;
    hr = graph->QueryInterface(IPersistStream::iid, persist.put_void());
    if (FAILED(hr))
        return hr;
    return persist->Load(file.stream.get());
}

bool TfrmMain::FindDumpFilter()
{
    DumpFilter.Release();
    return FindDumpFilterIn(Graph.get(), DumpFilter, AddToLog);
}
