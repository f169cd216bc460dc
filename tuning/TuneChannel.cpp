// Placeholder until tuning lands.
#include "app/Main.h"

void TfrmMain::TuneChannel(const std::string&) {}
