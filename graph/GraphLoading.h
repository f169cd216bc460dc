// Judging a graph file and finding a graph's dump filter: the steps behind
// TfrmMain::LoadGraph's log lines and TfrmMain::FindDumpFilter, shared with
// larkspan-graph's "check", which must judge a file exactly as the server
// does (it loads with TfrmMain::LoadGraphFile itself).
#pragma once

#include "platform/com/DirectShow.h"

#include <functional>
#include <string>

// Why the file `name` does not even open as a compound file: the name is no
// text or too long, the system's reason (missing, a directory, no access), or
// it is not a compound file. Empty when it opens as one.
std::string WhyNotAGraphFile(const std::string& name);

// The cause of a failed TfrmMain::LoadGraphFile(graph, name) that returned
// loadResult, in words for a log line: WhyNotAGraphFile, else the missing
// graph stream, else the result's own text (the pipeline's message).
std::string GraphFileFailureCause(const std::string& name, HRESULT loadResult);

// Walks graph's filters and sets dumpFilter to the last one that answers
// IFileSinkFilter; addLine gets "More than one dump filter found!" for each
// one after the first. True when at least one was found.
bool FindDumpFilterIn(IGraphBuilder* graph, ComPtr<IBaseFilter>& dumpFilter,
                      const std::function<void(const std::string&)>& addLine);
