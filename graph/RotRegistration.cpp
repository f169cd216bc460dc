// Placeholder until the running-object table lands.
#include "app/Main.h"

HRESULT TfrmMain::AddGraphToROT() { return S_OK; }
HRESULT TfrmMain::RemoveGraphFromROT() { return S_OK; }
