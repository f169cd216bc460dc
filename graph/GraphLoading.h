// Loading a graph file into a filter graph and finding its dump filter: the
// steps that TfrmMain::LoadGraphFile and TfrmMain::FindDumpFilter take,
// shared with larkspan-graph's "check", which must judge a file exactly as
// the server does.
#pragma once

#include "platform/com/DirectShow.h"

#include <functional>
#include <string>

// The name of the stream that holds the saved graph.
inline constexpr char16_t kGraphStreamName[] = u"ActiveMovieGraph";

// Fills graph from the graph file `name` (UTF-8); a COM result code.
HRESULT LoadGraphFileInto(IGraphBuilder* graph, const std::string& name);

// Walks graph's filters and sets dumpFilter to the last one that answers
// IFileSinkFilter; addLine gets "More than one dump filter found!" for each
// one after the first. True when at least one was found.
bool FindDumpFilterIn(IGraphBuilder* graph, ComPtr<IBaseFilter>& dumpFilter,
                      const std::function<void(const std::string&)>& addLine);
