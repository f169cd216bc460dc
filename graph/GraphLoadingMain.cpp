// SPDX-License-Identifier: GPL-2.0-or-later
// TfrmMain's graph loading: LoadServerGraph (graph/GraphLoading.h) into the
// recorder's Graph and DumpFilter, with the log lines the server writes.
#include "app/Main.h"

#include "graph/GraphLoading.h"
#include "platform/log/DebugLog.h"
#include "platform/text/SystemErrorText.h"

namespace {
void AddToLog(const std::string& line) { DebugLog.Add(line); }
}  // namespace

void TfrmMain::LoadGraph()
{
    ReleaseGraph();
    UseFilterSize = true;
    try {
        TLoadedGraph loaded = LoadServerGraph(FileName);
        if (FAILED(loaded.result)) {
            DebugLog.Add(SystemErrorText(loaded.result));
            // The code's text alone does not say which file or why.
            DebugLog.Add("Cannot load the graph file \"" + FileName + "\": " + loaded.cause);
        } else {
            Graph = std::move(loaded.graph);
            DumpFilter = std::move(loaded.dumpFilter);
            for (const std::string& note : loaded.notes)
                DebugLog.Add(note);
            if (!DumpFilter)
                DebugLog.Add("Could not find dump filter!");
        }
        SetUpResume();
    } catch (...) {
        ReleaseGraph();
    }
}

HRESULT TfrmMain::LoadGraphFile(IGraphBuilder* graph, const std::string& name)
{
    std::string cause;
    return LoadGraphFileInto(graph, name, cause);
}

bool TfrmMain::FindDumpFilter()
{
    DumpFilter.Release();
    return FindDumpFilterIn(Graph.get(), DumpFilter, AddToLog);
}
