// SPDX-License-Identifier: GPL-2.0-or-later
// What the service manager shows as the server's status: idle on its port,
// or recording into the file the graph's recording was given (waiting for
// its device, or for a lost source), or idle after that recording ended by
// itself; it follows what the graph says its recording does, so a new file
// shows only once the recording before has stopped. READY and STOPPING are
// sent by FormCreate and FormDestroy (app/Main.cpp).
#include "app/Main.h"

#include "platform/os/ServiceManager.h"

void TfrmMain::ReportServiceStatus() { ReportServiceStatus(GraphRecordingAccount()); }

void TfrmMain::ReportServiceStatus(const TRecordingAccount& recording)
{
    if (stopping_)
        return;
    const std::string idle = "Idle, listening on port " + std::to_string(IdTCPServer1.BoundPort());
    const std::string& file = recording.file.empty() ? CurrentFile : recording.file;
    std::string status = idle;
    switch (recording.status) {
    case TRecordingStatus::Idle:
        break;
    case TRecordingStatus::Opening:
        status = "Recording to " + file + ": waiting for the device (" + recording.device + ")";
        break;
    case TRecordingStatus::Recording:
    case TRecordingStatus::Stalled:
    case TRecordingStatus::Stopping:
        status = "Recording to " + file;
        break;
    case TRecordingStatus::WaitingForSource:
        status = "Recording to " + file + " (source lost, retrying)";
        break;
    case TRecordingStatus::Ended:
        status = idle + " (the recording to " + file +
                 (recording.endedBecause.starts_with("the source ended") ? " ended: its source ended)"
                                                                          : " ended: its source or pipeline failed)");
        break;
    case TRecordingStatus::WriterFailed:
        status = idle + " (the recording to " + file + " ended: writing the file failed)";
        break;
    }
    if (status == serviceStatus_)
        return;
    serviceStatus_ = status;
    NotifyServiceManager("STATUS=" + StatusValue(status));
}
