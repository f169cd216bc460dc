// Placeholder until recording lands.
#include "app/Main.h"

void TfrmMain::StoreAndStart(const std::string& channel, const std::string& file)
{
    CurrentChannel = channel;
    CurrentFile = file;
    SyncStart();
}
void TfrmMain::SyncStart() {}
void TfrmMain::SyncStop() {}
void TfrmMain::StartRecording(const std::string&, const WString&) {}
void TfrmMain::StopRecording() {}
HRESULT TfrmMain::RunGraph() { return E_NOTIMPL; }
HRESULT TfrmMain::StopGraph() { return S_OK; }
void TfrmMain::UnloadGraph() {}
