// SPDX-License-Identifier: GPL-2.0-or-later
// Recording control: START, SWITCH and STOP carried out on the loaded graph.
// Every failure is logged as its code's system text and otherwise ignored;
// the scheduler's reply never depends on the outcome.
#include "app/Main.h"
#include "platform/log/DebugLog.h"
#include "platform/os/LocalTime.h"
#include "platform/os/ServiceWatchdog.h"
#include "platform/text/SystemErrorText.h"
#include "platform/text/Utf16.h"

namespace {

void LogFailure(HRESULT hr)
{
    if (FAILED(hr))
        DebugLog.Add(SystemErrorText(hr));
}

// The scheduler is told OK whatever happened: the log is the one place that
// says a START or SWITCH records nothing, with the file and why.
void LogNothingRecorded(const std::string& file, const std::string& cause)
{
    DebugLog.Add("Nothing is recording into " + file + ": " + cause);
}

}  // namespace

void TfrmMain::StoreAndStart(const std::string& channel, const std::string& file, const std::string& command)
{
    CurrentChannel = channel;
    CurrentFile = file;
    // The recording this one ends is told by which command, and a SWITCH names the next file.
    startCause_ = command == "SWITCH" ? "SWITCH to " + file : "START";
    SyncStart();
}

void TfrmMain::SyncStart()
{
    if (UnloadGraphOnSwitch) {
        StopRecording(startCause_);
        UnloadGraph();
    }
    StartRecording(CurrentChannel, TextToUtf16(CurrentFile));
}

void TfrmMain::StartRecording(const std::string& channel, const WString& file)
{
    LogFailure(StopGraph(startCause_));
    if (!Graph)
        LoadGraph();
    TuneChannel(channel);
    // A negative delay counts as none.
    if (TuningDelay > 0) {
        const TWatchdogExtension extension{std::chrono::milliseconds(TuningDelay)};
        Sleep(TuningDelay);
    }

    if (!DumpFilter) {
        DebugLog.Add("No dump filter!");
    } else {
        ComPtr<IFileSinkFilter> sink;
        HRESULT hr = DumpFilter.As(sink);
        if (FAILED(hr)) {
            LogFailure(hr);
            LogNothingRecorded(CurrentFile, "the dump filter takes no file name (" + SystemErrorText(hr) + ")");
            return;
        }
        hr = sink->SetFileName(file.c_str(), nullptr);
        if (FAILED(hr)) {
            LogFailure(hr);
            LogNothingRecorded(CurrentFile, "the dump filter did not take the name (" + SystemErrorText(hr) + ")");
            return;
        }
    }
    const HRESULT hr = RunGraph();
    LogFailure(hr);
    if (FAILED(hr))
        LogNothingRecorded(CurrentFile, Graph ? "the graph did not run (" + SystemErrorText(hr) + ")"
                                              : "no graph is loaded (\"" + FileName + "\" did not load)");
}

void TfrmMain::StopRecording(const std::string& cause)
{
    LogFailure(StopGraph(cause));
}

void TfrmMain::SyncStop()
{
    StopRecording();
    if (UnloadGraphOnStop)
        UnloadGraph();
}

// The graph's recording tells its changes (RecordingChanged): the service
// status follows from there, not from here.
// A Run on a recording that still goes on stops it first (the graph's own
// rule): StopGraph has come before in every caller.
HRESULT TfrmMain::RunGraph()
{
    if (!Graph)
        return E_FAIL;
    if (!MediaControl) {
        const HRESULT hr = Graph.As(MediaControl);
        if (FAILED(hr))
            return hr;
    }
    const HRESULT hr = MediaControl->Run();
    if (FAILED(hr))
        MediaControl->Stop();
    return hr;
}

HRESULT TfrmMain::StopGraph(const std::string& cause)
{
    if (!Running())
        return S_OK;
    if (!MediaControl)
        return E_FAIL;
    stopCause_ = cause;
    MediaControl->Pause();
    MediaControl->Stop();
    return S_OK;
}

bool TfrmMain::Running() { return GraphRecordingStatus() != TRecordingStatus::Idle; }

void TfrmMain::UnloadGraph()
{
    ReleaseGraph();
    // Nothing tells of a change any more: the status says idle from here.
    ReportServiceStatus();
}

void TfrmMain::ReleaseGraph()
{
    // The table must not keep a graph that is gone.
    if (RotCookie != 0)
        RemoveGraphFromROT();
    Graph.Release();
    MediaControl.Release();
    DumpFilter.Release();
}
