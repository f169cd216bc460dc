// SPDX-License-Identifier: GPL-2.0-or-later
// The program entry. Every option is optional (app/ProgramOptions.h); the
// configuration is Larkspan.ini beside the executable unless --ini names
// another. Exit status: 0 after a normal end, 1 when start-up could not get
// the command server listening, 2 for a command line that cannot be used.
#include "app/ConfigCheck.h"
#include "app/Main.h"
#include "app/ProgramOptions.h"
#include "app/ToolkitPlatform.h"
#include "platform/com/DirectShow.h"
#include "platform/filtergraph/FilterGraph.h"
#include "platform/pipeline/PipelineBounds.h"
#include "platform/log/DebugLog.h"
#include "platform/os/ExecutablePath.h"
#include "platform/os/MainThread.h"
#include "platform/os/ProcessLimits.h"
#include "platform/os/TerminationSignals.h"

#include <QApplication>

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <optional>

int main(int argc, char** argv)
{
    PrepareToolkitPlatform(argc, argv);
    PrepareProcessLimits();
    // The toolkit takes its own options (-platform, ...) out of argv first.
    QApplication application(argc, argv);
    if (const std::string line = ToolkitPlatformLine(); !line.empty())
        DebugLog.Add(line);
    QApplication::setQuitOnLastWindowClosed(false);
    // Who the tray icon's item is: its title "Larkspan" (the display name
    // follows the application name; a display name of its own would be
    // appended to every window's caption), and the desktop file that
    // panels and Wayland compositors match it with. X11's WM_CLASS becomes
    // "larkspan", "Larkspan".
    QApplication::setApplicationName(QStringLiteral("Larkspan"));
    QApplication::setDesktopFileName(QStringLiteral("larkspan"));

    std::string error;
    const auto options = ParseProgramOptions({argv + 1, argv + argc}, error);
    if (!options) {
        std::cerr << "larkspan: " << error << "\nTry 'larkspan --help'.\n";
        return kExitUsage;
    }
    if (options->ShowHelp) {
        std::cout << ProgramUsage();
        return EXIT_SUCCESS;
    }
    if (options->ShowVersion) {
        std::cout << "larkspan " LARKSPAN_VERSION "\n";
        return EXIT_SUCCESS;
    }
    if (options->CheckConfig || options->PrintConfig) {
        CoInitialize();
        const int checked = CheckConfiguration(*options, ExecutableDirectory(), std::cout);
        CoUninitialize();
        return checked;
    }

    // Tests shorten the pipeline's bounds, so that a case that only passes
    // through one does not wait the product's real time. The variable's
    // name says it is for nothing else.
    std::optional<TPipelineBoundsForTesting> testBounds;
    if (const char* bounds = std::getenv("LARKSPAN_TEST_PIPELINE_BOUNDS")) {
        const auto parsed = ParsePipelineBounds(bounds, PipelineBounds(), error);
        if (!parsed) {
            std::cerr << "larkspan: LARKSPAN_TEST_PIPELINE_BOUNDS: " << error << "\n";
            return kExitUsage;
        }
        testBounds.emplace(*parsed);
    }

    CoInitialize();
    MainThread::Install();
    int status = EXIT_SUCCESS;
    {
        TerminationSignals terminationSignals;
        TfrmMain frmMain({}, *options);
        // Without a listener there is nothing to serve: end at once, so that
        // a service manager sees the failure instead of a healthy process.
        if (frmMain.StartupFailed()) {
            status = EXIT_FAILURE;
        } else {
            // SIGTERM and SIGINT end the program as the tray menu's Exit does.
            terminationSignals.OnSignal = [&frmMain](int signal) {
                frmMain.ExitCause = signal == SIGINT ? "SIGINT" : "SIGTERM";
                frmMain.close();
            };
            QApplication::exec();
        }
    }
    CoUninitialize();
    return status;
}
