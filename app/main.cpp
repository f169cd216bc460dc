// The program entry: no command-line options; the configuration is
// Larkspan.ini beside the executable.
#include "app/Main.h"
#include "platform/com/DirectShow.h"
#include "platform/gst/FilterGraph.h"
#include "platform/os/MainThread.h"
#include "platform/os/ProcessLimits.h"
#include "platform/os/TerminationSignals.h"

#include <QApplication>

#include <cstdlib>

namespace {
// Without a display the program still starts and serves, with no tray icon.
void SelectToolkitPlatform()
{
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if ((!display || !*display) && (!wayland || !*wayland))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
}
}

int main(int argc, char** argv)
{
    SelectToolkitPlatform();
    PrepareProcessLimits();
    QApplication application(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    CoInitialize();
    MainThread::Install();
    {
        TerminationSignals terminationSignals;
        TfrmMain frmMain;
        // SIGTERM and SIGINT end the program as the tray menu's Exit does.
        terminationSignals.OnSignal = [&frmMain] { frmMain.close(); };
        QApplication::exec();
    }
    CoUninitialize();
    return EXIT_SUCCESS;
}
