// Placeholder until the command server lands.
#include "app/Main.h"

void TfrmMain::IdTCPServer1Execute(TIdContext&) {}
