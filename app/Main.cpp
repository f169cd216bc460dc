// SPDX-License-Identifier: GPL-2.0-or-later
#include "app/Main.h"

#include "app/ErrorHandler.h"
#include "app/SettingsPaths.h"
#include "platform/filtergraph/FilterGraph.h"
#include "platform/log/DebugLog.h"
#include "platform/log/LogText.h"
#include "platform/log/PlatformLog.h"
#include "platform/os/ExecutablePath.h"
#include "platform/os/MainThread.h"
#include "platform/os/ServiceManager.h"
#include "platform/os/ServiceWatchdog.h"
#include "tuning/GirderClient.h"
#include "ui/Debug.h"
#include "ui/IdleMinute.h"
#include "ui/TrayIcon.h"

#include <QCloseEvent>
#include <QCoreApplication>

#include <algorithm>
#include <chrono>

TfrmMain::TfrmMain(std::string exeDir, TProgramOptions options)
    : exeDir_(exeDir.empty() ? ExecutableDirectory() : std::move(exeDir)), options_(std::move(options))
{
    iniFile_ = IniFilePath(options_.IniFile, ExeDir());
    setObjectName(QStringLiteral("frmMain"));
    setWindowTitle(QStringLiteral("Larkspan"));
    setAttribute(Qt::WA_DontShowOnScreen);
    setAttribute(Qt::WA_QuitOnClose, false);

    // The components, from the form description: the server stays off until
    // FormCreate switches it on; timIdle counts from this moment.
    IdTCPServer1.OnExecute = [this](TIdContext& thread) { IdTCPServer1Execute(thread); };
    timIdle.setInterval(kIdleLimit / std::chrono::minutes(1) * IdleMinute());
    connect(&timIdle, &QTimer::timeout, this, ErrorHandler::Guarded([this] { timIdleTimer(); }));
    timIdle.start();
    connect(&watchdogTimer_, &QTimer::timeout, this, ErrorHandler::Guarded([] { PingServiceWatchdog(); }));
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
    // --verbose: the box starts checked, so the verbose lines come from the
    // first command on; the user can still uncheck it.
    if (options_.Verbose)
        DebugForm->CheckBox1.setChecked(true);
    // Pipeline warnings are logged while "Show debug info" is checked.
    PlatformLog::SetWarningsWanted([this] { return DebugForm && DebugForm->ShowDebugInfo(); });
    LastActivity = Now();
    LastActivityMonotonic = MonotonicNow();
    // From here on an error that a step raises ends start-up: the remaining
    // steps are skipped and what was set up stays. Unlike later errors it is
    // logged, since nothing else would say why the program does not serve;
    // without a listener the program ends (StartupFailed).
    try {
        ReadSettings();
        CompleteFileName();
        if (!GirderHost.empty())
            GirderLink = std::make_unique<TGirderClient>(GirderHost, GirderPort, GirderPassword);
        if (!FileName.empty() && !UnloadGraphOnStop && !UnloadGraphOnSwitch)
            LoadGraph();
        IdTCPServer1.DefaultPort = Port;
        IdTCPServer1.SetActive(true);
        ReportServiceStatus();
        NotifyServiceManager("READY=1");
        StartWatchdogPings();
        trayIcon_ = std::make_unique<TTrayIcon>(*this);
    } catch (...) {
        // The text may quote a name from the command line or the INI.
        const std::string why = "Start-up stopped: " + LogText(ErrorHandler::CurrentExceptionText());
        DebugLog.Add(why);
        startupFailed_ = !IdTCPServer1.Active();
        if (startupFailed_)
            NotifyServiceManager("STATUS=" + StatusValue(why));
    }
}

void TfrmMain::StartWatchdogPings()
{
    const auto interval = ServiceWatchdogInterval();
    if (!interval)
        return;
    // Half the interval, as the manager recommends: a ping held up by as much
    // again still arrives in time.
    watchdogTimer_.setInterval(std::max(std::chrono::ceil<std::chrono::milliseconds>(*interval / 2),
                                        std::chrono::milliseconds(1)));
    watchdogTimer_.start();
    // Start-up has used part of the first interval already.
    PingServiceWatchdog();
}

void TfrmMain::FormDestroy()
{
    stopping_ = true;
    watchdogTimer_.stop();
    // After a failed start-up the status keeps saying why.
    NotifyServiceManager(startupFailed_ ? "STOPPING=1" : "STOPPING=1\nSTATUS=Stopping");
    StopRecording(ExitCause);
    if (DebugForm && DebugForm->chkROT.isChecked())
        (void)RemoveGraphFromROT();
    // Connection threads waiting for the main thread would wait forever now.
    MainThread::Shutdown();
    IdTCPServer1.SetActive(false);
    trayIcon_.reset();
    DebugForm.reset();
    PlatformLog::SetWarningsWanted(nullptr);
}

void TfrmMain::closeEvent(QCloseEvent* event)
{
    // Closing the main window ends the message loop; the destructor then runs
    // the shutdown.
    event->accept();
    QCoreApplication::quit();
}
