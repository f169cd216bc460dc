// SPDX-License-Identifier: GPL-2.0-or-later
// Loading a graph file as the server does: the one way, for the server
// (TfrmMain::LoadGraph), larkspan --check-config, larkspan-graph's check and
// try, and the graph-file fuzz target. Nothing here needs the server's form
// or the toolkit's widgets, so the graph tool links it alone.
#pragma once

#include "platform/com/DirectShow.h"
#include "platform/storage/GraphFile.h"

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

// A graph file larger than this is refused before it is read: a description
// holds at most 1 MiB, and its compound file's tables add little to that.
inline constexpr std::size_t kMaxGraphFileBytes = 2 * 1024 * 1024;

// The outcome of LoadServerGraph. Invariant: graph is set exactly when
// result succeeded and cause is empty; dumpFilter only with a graph.
struct TLoadedGraph {
    ComPtr<IGraphBuilder> graph;
    // The last element that writes a file; none when no element does (the
    // graph still loads and can run).
    ComPtr<IBaseFilter> dumpFilter;
    // "More than one dump filter found!", once for each further file writer.
    std::vector<std::string> notes;
    // The failed step's code: E_FAIL for a file refused before it is read
    // (missing, not a regular file, too large, no compound file, a name too
    // long), else the compound file's or the pipeline's code.
    HRESULT result = S_OK;
    // Why, in words for a log line after the file's name; empty when loaded.
    std::string cause;
};

// Makes a filter graph and fills it from the graph file `file` (UTF-8 bytes,
// as the file system takes them). The file is opened without blocking and
// only read when it is a regular file of at most kMaxGraphFileBytes: a FIFO
// without a writer, a device or a directory is refused at once.
TLoadedGraph LoadServerGraph(const std::string& file);

// The loading step alone, into a graph made by the caller: a COM result
// code, with why it failed in cause (for TfrmMain::LoadGraphFile).
HRESULT LoadGraphFileInto(IGraphBuilder* graph, const std::string& file, std::string& cause);

// Walks graph's filters and sets dumpFilter to the last one that answers
// IFileSinkFilter; addLine gets "More than one dump filter found!" for each
// one after the first. True when at least one was found.
bool FindDumpFilterIn(IGraphBuilder* graph, ComPtr<IBaseFilter>& dumpFilter,
                      const std::function<void(const std::string&)>& addLine);

// Opens `file` as LoadServerGraph does and its graph stream, for reading
// the description (larkspan-graph show): a COM result code, with why it
// failed in cause.
HRESULT OpenServerGraphFile(const std::string& file, TGraphFile& graphFile, std::string& cause);
