#include "app/Main.h"

#include "graph/GraphLoading.h"
#include "platform/gst/FilterGraph.h"
#include "platform/log/DebugLog.h"
#include "platform/storage/CompoundFile.h"
#include "platform/text/SystemErrorText.h"
#include "platform/text/Utf16.h"

namespace {

// The name buffer holds 1024 UTF-16 units and the terminator.
constexpr std::size_t kMaxNameUnits = 1024;

void AddToLog(const std::string& line) { DebugLog.Add(line); }

}  // namespace

HRESULT LoadGraphFileInto(IGraphBuilder* graph, const std::string& name)
{
    if (!graph)
        return E_POINTER;
    // A name that does not fit becomes the empty name, which names no file.
    std::u16string wideName = TextToUtf16(name);
    if (wideName.size() > kMaxNameUnits)
        wideName.clear();

    if (StgIsStorageFile(wideName.c_str()) != S_OK)
        return E_FAIL;

    // Released in reverse order of acquisition when this scope ends.
    ComPtr<IStorage> storage;
    HRESULT hr = StgOpenStorage(wideName.c_str(), nullptr, STGM_TRANSACTED | STGM_SHARE_DENY_WRITE | STGM_READ,
                                nullptr, 0, storage.put());
    if (FAILED(hr))
        return hr;
    ComPtr<IPersistStream> persist;
    hr = graph->QueryInterface(IPersistStream::iid, persist.put_void());
    if (FAILED(hr))
        return hr;
    ComPtr<IStream> stream;
    hr = storage->OpenStream(kGraphStreamName, nullptr, STGM_SHARE_EXCLUSIVE | STGM_READ, 0, stream.put());
    if (FAILED(hr))
        return hr;
    return persist->Load(stream.get());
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
    Graph.Release();
    DumpFilter.Release();
    MediaControl.Release();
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
                Graph.Release();
            }
        }
        if (Graph && !FindDumpFilter())
            DebugLog.Add("Could not find dump filter!");
    } catch (...) {
        Graph.Release();
    }
}

HRESULT TfrmMain::LoadGraphFile(IGraphBuilder* graph, const std::string& name)
{
    return LoadGraphFileInto(graph, name);
}

bool TfrmMain::FindDumpFilter()
{
    DumpFilter.Release();
    return FindDumpFilterIn(Graph.get(), DumpFilter, AddToLog);
}
