// Placeholder until the INI reader lands.
#include "app/Main.h"

void TfrmMain::ReadSettings() { Port = 6969; }
void TfrmMain::CompleteFileName() {}
