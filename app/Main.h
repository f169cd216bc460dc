// SPDX-License-Identifier: GPL-2.0-or-later
// TfrmMain: the hidden main window that owns everything for the life of the
// process: the Settings, the recorder state, the command server, the idle
// timer, the service manager's watchdog pings, the tray menu, the debug
// window and the Girder client. Every operation here runs on the main thread;
// connection threads reach them only through the hand-over
// (platform/os/MainThread.h).
#pragma once

#include "app/ProgramOptions.h"
#include "app/SettingsTable.h"
#include "platform/com/Com.h"
#include "platform/com/DirectShow.h"
#include "platform/com/RecordingResume.h"
#include "platform/net/TcpServer.h"
#include "platform/os/LocalTime.h"
#include "platform/os/MonotonicTime.h"

#include <QMenu>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QAction;
enum class TRecorderState;
class TfrmDebug;
class TGirderClient;
class TTrayIcon;

class TfrmMain : public QWidget {
    Q_OBJECT
public:
    // exeDir: the directory of the running executable with its trailing '/';
    // empty means the one found through /proc/self/exe (tests pass their own).
    // options: the command line's (app/ProgramOptions.h).
    explicit TfrmMain(std::string exeDir = {}, TProgramOptions options = {});
    ~TfrmMain() override;

    // --- members, in their declared order -------------------------------
    TIdTCPServer IdTCPServer1;
    QTimer timIdle;
    QMenu PopupMenu1;
    QAction* mniExit = nullptr;  // owned by PopupMenu1
    QAction* mniDebug = nullptr; // owned by PopupMenu1
    std::unique_ptr<TfrmDebug> DebugForm;
    std::int32_t Port = 0;
    std::string FileName;
    bool UnloadGraphOnStop = false;
    bool UnloadGraphOnSwitch = false;
    std::int32_t TuningDelay = 0;
    bool UseFilterSize = false;
    std::string GirderHost;
    std::int32_t GirderPort = 0;
    std::string GirderPassword;
    std::string GirderPrefix;
    bool GirderIndividualNumbers = false;
    std::int32_t GirderInterNumberTimeSpacing = 0;
    std::string ExeTunerPath;
    // [Graph] ResumeAfterSourceError, ResumeMaxGapSeconds (graph/SourceResume.cpp).
    bool ResumeAfterSourceError = SettingRow(TSettingId::ResumeAfterSourceError).numberDefault != 0;
    std::int32_t ResumeMaxGapSeconds = SettingRow(TSettingId::ResumeMaxGapSeconds).numberDefault;
    std::unique_ptr<TGirderClient> GirderLink;
    ComPtr<IGraphBuilder> Graph;
    ComPtr<IBaseFilter> DumpFilter;
    ComPtr<IMediaControl> MediaControl;
    std::uint32_t RotCookie = 0;
    TDateTime LastActivity = 0;
    std::string CurrentChannel;
    std::string CurrentFile;

    // When LastActivity was set, on MonotonicClock: the watchdog measures
    // silence with it, so that setting the wall clock or a change of
    // daylight saving time never stops a recording.
    std::chrono::milliseconds LastActivityMonotonic{0};

    // The idle watchdog's clocks, for LastActivity and for measuring
    // silence; tests set their own (ui/IdleWatchdog.cpp).
    std::function<TDateTime()> IdleClock = Now;
    std::function<std::chrono::milliseconds()> MonotonicClock = MonotonicNow;

    // --- start-up and shutdown (app/Main.cpp) ----------------------------
    void FormCreate();
    void FormDestroy();
    void ReadSettings();     // app/Settings.cpp
    // Sets the Settings from values read by the settings table
    // (app/SettingsTable.h); a read value holding a NUL byte raises.
    void ApplySettings(const std::vector<TSettingValue>& values);  // app/Settings.cpp
    void CompleteFileName(); // app/Settings.cpp

    // --- the service manager (app/ServiceStatus.cpp) ---------------------
    // Tells it what the recorder does now (idle or recording which file);
    // sends only a change.
    void ReportServiceStatus();
    void ReportServiceStatus(const TRecordingAccount& recording);

    // --- the account of each recording (graph/RecordingAccount.cpp) ------
    // The graph's listener: the account's lines, then the service status.
    void RecordingChanged(const TRecordingAccount& recording);
    // Exit's cause in the account: "Exit", or the signal that asked for it.
    std::string ExitCause = "Exit";

    // --- command server (server/CommandHandler.cpp) ----------------------
    void IdTCPServer1Execute(TIdContext& thread);

    // --- idle watchdog (ui/IdleWatchdog.cpp) -----------------------------
    // The silence after which the scheduler counts as gone; also the tick.
    static constexpr std::chrono::minutes kIdleLimit{15};
    void TouchActivity();
    void timIdleTimer();

    // --- tray icon and menu (ui/TrayIcon.cpp) ----------------------------
    void mniDebugClick();
    void mniExitClick();

    // --- graph loading (graph/GraphLoadingMain.cpp) ----------------------
    void LoadGraph();
    // Fills graph from the graph file `name` (UTF-8,
    // platform/storage/GraphFile.h); a COM result code. Uses no member, so
    // larkspan-graph loads exactly as the server does.
    static HRESULT LoadGraphFile(IGraphBuilder* graph, const std::string& name);
    bool FindDumpFilter();

    // --- recording control (graph/Recording.cpp) -------------------------
    // command: the scheduler's, "START" or "SWITCH"; it names what ends the
    // recording before in the log.
    void StoreAndStart(const std::string& channel, const std::string& file, const std::string& command = "START");
    void SyncStart();
    void SyncStop();
    void StartRecording(const std::string& channel, const WString& file);
    // cause: what stops the recording, in the log's words ("STOP", "the idle
    // watchdog", "Exit", ...).
    void StopRecording(const std::string& cause = "STOP");
    HRESULT RunGraph();
    HRESULT StopGraph(const std::string& cause);
    void UnloadGraph();
    // The graph's recording goes on, or has ended by itself and waits for
    // its stop: what the recording says, never a copy of it.
    bool Running();
    // Where the recorder stands now (graph/RecorderState.h).
    TRecorderState RecorderState();

    // --- resuming after a source failure (graph/SourceResume.cpp) --------
    // Gives the loaded graph the Settings and a listener for its waits.
    void SetUpResume();
    // What the graph says its recording does (Idle without a graph).
    TRecordingStatus GraphRecordingStatus();
    // What the graph's recording did (an Idle one without a graph).
    TRecordingAccount GraphRecordingAccount();
    // The graph waits for its failed source to come back.
    bool WaitingForSource();
    // The files of a recording into path: path, then the continuation files
    // it went on in once its source failed.
    std::vector<std::string> RecordingFiles(const std::string& path);

    // --- recorded size (graph/RecordedSize.cpp) --------------------------
    std::int64_t GetRecordedSize(const std::string& path);

    // --- running object table (graph/RotRegistration.cpp) ----------------
    HRESULT AddGraphToROT();
    HRESULT RemoveGraphFromROT();

    // --- tuning (tuning/TuneChannel.cpp) ---------------------------------
    void TuneChannel(const std::string& channel);

    // The executable's directory with its trailing '/'.
    const std::string& ExeDir() const { return exeDir_; }
    // The INI file read at start-up: --ini's, made absolute, or Larkspan.ini
    // in ExeDir().
    const std::string& IniFile() const { return iniFile_; }
    // True when start-up ended before the command server listened: the
    // program has nothing to serve and ends with status 1 (app/main.cpp).
    bool StartupFailed() const { return startupFailed_; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    // Revokes the graph's registration and releases Graph, MediaControl and
    // DumpFilter together: the one place that lets a graph go.
    void ReleaseGraph();
    // Once READY=1 is sent: a first ping, then watchdogTimer_ (app/Main.cpp).
    void StartWatchdogPings();

    std::string exeDir_;
    TProgramOptions options_;
    std::string iniFile_;
    bool startupFailed_ = false;
    bool stopping_ = false;      // shutdown has begun: the status stays "Stopping"
    std::string serviceStatus_;  // the last STATUS sent
    // What a START or SWITCH that stops a recording is called in its account,
    // and what the stop under way is (the end line says it once it is done).
    std::string startCause_ = "START";
    std::string stopCause_ = "STOP";
    // The account's lines said for the recording run accountRun_.
    std::uint64_t accountRun_ = 0;
    std::string accountChannel_;
    bool beganTold_ = false;
    bool endTold_ = false;
    // The last recording that ended: its files are what the size query
    // measures once the graph is unloaded.
    TRecordingAccount lastEnded_;
    // Pings the service manager's watchdog at half its interval, from the
    // event loop, so that a hung main thread stops the pings. Runs only
    // while the manager has a watchdog on this process.
    QTimer watchdogTimer_;
    std::unique_ptr<TTrayIcon> trayIcon_;
};
