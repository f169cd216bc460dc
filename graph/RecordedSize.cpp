// Placeholder until the size query lands.
#include "app/Main.h"

std::int64_t TfrmMain::GetRecordedSize(const std::string&) { return 0; }
