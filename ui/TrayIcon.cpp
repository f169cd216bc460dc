#include "ui/TrayIcon.h"

#include "app/Main.h"
#include "ui/Debug.h"

#include <QSystemTrayIcon>

TTrayIcon::TTrayIcon(TfrmMain& owner) : owner_(owner)
{
    // The icon and its menu arrive with the desktop work; without a tray host
    // there is no icon and the program runs on.
}

TTrayIcon::~TTrayIcon() = default;

void TfrmMain::mniDebugClick()
{
    DebugForm->show();
    DebugForm->raise();
    DebugForm->activateWindow();
}

void TfrmMain::mniExitClick()
{
    close();
}
