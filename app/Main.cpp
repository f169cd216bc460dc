#include "app/Main.h"

#include "app/ErrorHandler.h"
#include "platform/gst/FilterGraph.h"
#include "platform/log/DebugLog.h"
#include "platform/os/ExecutablePath.h"
#include "platform/os/MainThread.h"
#include "tuning/GirderClient.h"
#include "ui/Debug.h"
#include "ui/TrayIcon.h"

#include <QCloseEvent>
#include <QCoreApplication>

namespace {
constexpr int kIdleInterval = 900000;  // 15 minutes
}

TfrmMain::TfrmMain(std::string exeDir) : exeDir_(exeDir.empty() ? ExecutableDirectory() : std::move(exeDir))
{
    setObjectName(QStringLiteral("frmMain"));
    setWindowTitle(QStringLiteral("Larkspan"));
    setAttribute(Qt::WA_DontShowOnScreen);
    setAttribute(Qt::WA_QuitOnClose, false);

    // The components, from the form description: the server stays off until
    // FormCreate switches it on; timIdle counts from this moment.
    IdTCPServer1.OnExecute = [this](TIdContext& thread) { IdTCPServer1Execute(thread); };
    timIdle.setInterval(kIdleInterval);
    connect(&timIdle, &QTimer::timeout, this, ErrorHandler::Guarded([this] { timIdleTimer(); }));
    timIdle.start();
    mniDebug = PopupMenu1.addAction(QStringLiteral("Debug"));
    mniExit = PopupMenu1.addAction(QStringLiteral("Exit"));
    connect(mniDebug, &QAction::triggered, this, ErrorHandler::Guarded([this] { mniDebugClick(); }));
    connect(mniExit, &QAction::triggered, this, ErrorHandler::Guarded([this] { mniExitClick(); }));

    FormCreate();
}

TfrmMain::~TfrmMain()
{
    try {
        FormDestroy();
    } catch (...) {
        ErrorHandler::HandleException();
    }
}

void TfrmMain::FormCreate()
{
    RotCookie = 0;
    DebugForm = std::make_unique<TfrmDebug>(*this);
    SetGraphLog([](const std::string& line) { DebugLog.Add(line); },
                [this] { return DebugForm && DebugForm->ShowDebugInfo(); });
    Running = false;
    LastActivity = Now();
    LastActivityMonotonic = MonotonicNow();
    // From here on the application-wide error handler (app/ErrorHandler.h)
    // takes what a step raises: the remaining steps are skipped, nothing is
    // shown or logged, and the program runs on.
    try {
        ReadSettings();
        CompleteFileName();
        if (!GirderHost.empty())
            GirderLink = std::make_unique<TGirderClient>(GirderHost, GirderPort, GirderPassword);
        if (!FileName.empty() && !UnloadGraphOnStop && !UnloadGraphOnSwitch)
            LoadGraph();
        IdTCPServer1.DefaultPort = Port;
        IdTCPServer1.SetActive(true);
        trayIcon_ = std::make_unique<TTrayIcon>(*this);
    } catch (...) {
        ErrorHandler::HandleException();
    }
}

void TfrmMain::FormDestroy()
{
    StopRecording();
    if (DebugForm && DebugForm->chkROT.isChecked())
        (void)RemoveGraphFromROT();
    // Connection threads waiting for the main thread would wait forever now.
    MainThread::Shutdown();
    IdTCPServer1.SetActive(false);
    trayIcon_.reset();
    DebugForm.reset();
    SetGraphLog(nullptr, nullptr);
}

void TfrmMain::closeEvent(QCloseEvent* event)
{
    // Closing the main window ends the message loop; the destructor then runs
    // the shutdown.
    event->accept();
    QCoreApplication::quit();
}
