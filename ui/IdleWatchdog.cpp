// Placeholder until the watchdog lands.
#include "app/Main.h"

void TfrmMain::TouchActivity() { LastActivity = Now(); }
void TfrmMain::timIdleTimer() {}
