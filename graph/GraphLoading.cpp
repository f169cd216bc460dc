// Placeholder until the graph engine lands.
#include "app/Main.h"

void TfrmMain::LoadGraph() {}
HRESULT TfrmMain::LoadGraphFile(IGraphBuilder*, const std::string&) { return E_NOTIMPL; }
bool TfrmMain::FindDumpFilter() { return false; }
