#include "tools/GraphFileCommands.h"

#include "graph/GraphLoading.h"
#include "platform/com/DirectShow.h"
#include "platform/gst/FilterGraph.h"
#include "platform/storage/CompoundFile.h"
#include "platform/storage/CompoundFileWriter.h"
#include "platform/storage/MemoryStream.h"
#include "platform/text/SystemErrorText.h"
#include "platform/text/Utf16.h"
#include "tools/ToolExit.h"

#include <cstdio>
#include <iostream>

namespace {

constexpr std::size_t kMaxNameUnits = 1024;
constexpr std::size_t kMaxDescriptionBytes = 1 << 20;

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

ComPtr<IGraphBuilder> NewGraph(HRESULT& hr)
{
    ComPtr<IGraphBuilder> graph;
    hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER,
                          IGraphBuilder::iid, graph.put_void());
    return graph;
}

// Why the server would not even open the file (it logs only "Unspecified
// error" then); empty when the file opens as a compound file.
std::string WhyNotAGraphFile(const std::string& path)
{
    const std::u16string name = TextToUtf16(path);
    if (name.size() > kMaxNameUnits)
        return "the name is longer than 1024 UTF-16 units";
    const HRESULT hr = StgIsStorageFile(name.c_str());
    if (hr == S_FALSE)
        return "it is not a compound file (graph files are written by \"larkspan-graph save\")";
    if (FAILED(hr))
        return SystemErrorText(hr);
    return {};
}

HRESULT ReadDescription(const std::string& path, std::string& description)
{
    const std::u16string name = TextToUtf16(path);
    ComPtr<IStorage> storage;
    HRESULT hr = StgOpenStorage(name.c_str(), nullptr, STGM_TRANSACTED | STGM_SHARE_DENY_WRITE | STGM_READ, nullptr,
                                0, storage.put());
    if (FAILED(hr))
        return hr;
    ComPtr<IStream> stream;
    hr = storage->OpenStream(kGraphStreamName, nullptr, STGM_SHARE_EXCLUSIVE | STGM_READ, 0, stream.put());
    if (FAILED(hr))
        return hr;
    char buffer[4096];
    for (;;) {
        ULONG got = 0;
        if (hr = stream->Read(buffer, sizeof buffer, &got); FAILED(hr))
            return hr;
        if (got == 0)
            return S_OK;
        description.append(buffer, got);
        if (description.size() > kMaxDescriptionBytes)
            return ResultWithText("the stored description is larger than 1 MiB");
    }
}

void PrintWarning(const std::string& line) { std::cerr << "larkspan-graph: warning: " << line << '\n'; }

}  // namespace

int SaveCommand(const std::vector<std::string>& args)
{
    const std::string& path = args[0];
    const std::string& description = args[1];
    // The description goes through the same loading as a graph file's.
    HRESULT hr;
    ComPtr<IGraphBuilder> graph = NewGraph(hr);
    if (FAILED(hr))
        return Fail("cannot make a graph: " + SystemErrorText(hr));
    ComPtr<IPersistStream> persist;
    ComPtr<IStream> stream;
    if (FAILED(hr = graph.As(persist)) || FAILED(hr = CreateMemoryStream(description, stream.put())) ||
        FAILED(hr = persist->Load(stream.get())))
        return Fail("not saved: " + SystemErrorText(hr));
    ComPtr<IBaseFilter> dumpFilter;
    if (!FindDumpFilterIn(graph.get(), dumpFilter, [](const std::string&) {}))
        PrintWarning("no element writes a file, so the graph has no dump filter "
                     "(a location-taking sink such as filesink)");
    if (FAILED(hr = WriteCompoundFile(path, "ActiveMovieGraph", description)))
        return Fail("not saved: " + SystemErrorText(hr));
    std::cout << "Saved " << path << '\n';
    return kExitOk;
}

int ShowCommand(const std::vector<std::string>& args)
{
    const std::string& path = args[0];
    if (const std::string why = WhyNotAGraphFile(path); !why.empty())
        return Fail(path + ": " + why);
    std::string description;
    if (HRESULT hr = ReadDescription(path, description); FAILED(hr))
        return Fail(path + ": " + SystemErrorText(hr));
    std::cout << description << '\n';
    return kExitOk;
}

int CheckCommand(const std::vector<std::string>& args)
{
    const std::string& path = args[0];
    HRESULT hr;
    ComPtr<IGraphBuilder> graph = NewGraph(hr);
    if (FAILED(hr))
        return Fail("cannot make a graph: " + SystemErrorText(hr));
    if (hr = LoadGraphFileInto(graph.get(), path); FAILED(hr)) {
        std::string why = WhyNotAGraphFile(path);
        if (why.empty())
            why = SystemErrorText(hr);
        return Fail(path + ": the server cannot load it: " + why);
    }
    ComPtr<IBaseFilter> dumpFilter;
    if (!FindDumpFilterIn(graph.get(), dumpFilter, PrintWarning))
        return Fail(path + ": Could not find dump filter! No element writes a file (a location-taking sink "
                           "such as filesink); the server would run the graph without setting its output");
    ComPtr<IDumpByteCount> byteCount;
    std::cout << path << ": loads; the dump filter is " << Quoted(dumpFilter->Name()) << " ("
              << dumpFilter->FactoryName() << ")"
              << (SUCCEEDED(dumpFilter.As(byteCount)) ? "" : ", which cannot count its bytes") << '\n';
    return kExitOk;
}
