// SPDX-License-Identifier: GPL-2.0-or-later
// What the service manager shows as the server's status: idle on its port,
// or recording into the scheduler's file (and waiting for a lost source), or
// idle after that recording ended by itself; it follows what the graph says
// its recording does. READY and STOPPING are sent by FormCreate and
// FormDestroy (app/Main.cpp).
#include "app/Main.h"

#include "platform/os/ServiceManager.h"

void TfrmMain::ReportServiceStatus()
{
    if (stopping_)
        return;
    const std::string idle = "Idle, listening on port " + std::to_string(IdTCPServer1.BoundPort());
    std::string status = idle;
    if (Running) {
        switch (GraphRecordingStatus()) {
        case TRecordingStatus::Idle:
        case TRecordingStatus::Recording:
            status = "Recording to " + CurrentFile;
            break;
        case TRecordingStatus::WaitingForSource:
            status = "Recording to " + CurrentFile + " (source lost, retrying)";
            break;
        case TRecordingStatus::Ended:
            status = idle + " (the recording to " + CurrentFile + " ended: its source or pipeline failed)";
            break;
        case TRecordingStatus::WriterFailed:
            status = idle + " (the recording to " + CurrentFile + " ended: writing the file failed)";
            break;
        }
    }
    if (status == serviceStatus_)
        return;
    serviceStatus_ = status;
    NotifyServiceManager("STATUS=" + StatusValue(status));
}
