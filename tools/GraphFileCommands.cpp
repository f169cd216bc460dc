// SPDX-License-Identifier: GPL-2.0-or-later
#include "tools/GraphFileCommands.h"

#include "graph/GraphLoading.h"
#include "platform/com/DirectShow.h"
#include "platform/filtergraph/FilterGraph.h"
#include "platform/storage/GraphFile.h"
#include "platform/storage/MemoryStream.h"
#include "platform/text/SystemErrorText.h"
#include "platform/text/Utf16.h"
#include "tools/ToolExit.h"

#include <cstdio>
#include <iostream>

namespace {

// Carries out save, show and check on graph files. Each command runs its steps in order, turns the
// first failing one into Fail's exit status, and writes to standard output only once the steps
// have succeeded. Saving tries the description in a throwaway graph before it touches the file. A
// graph without a dump filter is only warned about when saving, but makes a check fail.
std::string Quoted(const std::string& text) { return "\"" + text + "\""; }


}  // namespace

// The pointer comes back whatever hr says, so callers test hr before they use it.
ComPtr<IGraphBuilder> NewGraph(HRESULT& hr)
{
    ComPtr<IGraphBuilder> graph;
    hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER,
                          IGraphBuilder::iid, graph.put_void());
    return graph;
}

// Needs the path and then the description in args; the caller must have made sure that both are
// there.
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
    // The chain stops at the first failure and leaves that step's code in hr for the message. A
    // description that does not load returns here, before WriteGraphFile, so path stays untouched.
    if (FAILED(hr = graph.As(persist)) || FAILED(hr = CreateMemoryStream(description, stream.put())) ||
        FAILED(hr = persist->Load(stream.get())))
        return Fail("not saved: " + SystemErrorText(hr));
    ComPtr<IBaseFilter> dumpFilter;
    // The empty callback drops whatever the search reports; only its yes or no counts here, and a
    // no still lets the file be written.
    if (!FindDumpFilterIn(graph.get(), dumpFilter, [](const std::string&) {}))
        Warn("no element writes a file, so the graph has no dump filter "
                     "(a location-taking sink such as filesink)");
    // What is written is the description as given, not something read back from the loaded graph.
    if (FAILED(hr = WriteGraphFile(path, description)))
        return Fail("not saved: " + SystemErrorText(hr));
    std::cout << "Saved " << path << '\n';
    return kExitOk;
}

int ShowCommand(const std::vector<std::string>& args)
{
    const std::string& path = args[0];
    TGraphFile file;
    std::string cause;
    if (FAILED(OpenServerGraphFile(path, file, cause)))
        return Fail(path + ": " + cause);
    std::string description;
    if (HRESULT hr = ReadGraphDescription(file.stream.get(), description); FAILED(hr))
        return Fail(path + ": " + SystemErrorText(hr));
    std::cout << description << '\n';
    return kExitOk;
}

int CheckCommand(const std::vector<std::string>& args)
{
    const std::string& path = args[0];
    const TLoadedGraph loaded = LoadServerGraph(path);
    if (FAILED(loaded.result))
        return Fail(path + ": the server cannot load it: " + loaded.cause);
    // Printed before the dump filter is tested, so the notes are seen even when the check then
    // fails.
    for (const std::string& note : loaded.notes)
        Warn(note);
    if (!loaded.dumpFilter)
        return Fail(path + ": Could not find dump filter! No element writes a file (a location-taking sink "
                           "such as filesink); the server would run the graph without setting its output");
    // Asked for only to word the line: a dump filter without this interface still passes the
    // check.
    ComPtr<IDumpByteCount> byteCount;
    std::cout << path << ": loads; the dump filter is " << Quoted(loaded.dumpFilter->Name()) << " ("
              << loaded.dumpFilter->FactoryName() << ")"
              << (SUCCEEDED(loaded.dumpFilter.As(byteCount)) ? "" : ", which cannot count its bytes") << '\n';
    return kExitOk;
}
