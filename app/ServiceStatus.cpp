// What the service manager shows as the server's status: idle on its port,
// or recording into the scheduler's file (and waiting for a lost source). READY and STOPPING are sent by
// FormCreate and FormDestroy (app/Main.cpp).
#include "app/Main.h"

#include "platform/os/ServiceManager.h"

void TfrmMain::ReportServiceStatus()
{
    if (stopping_)
        return;
    std::string status = Running ? "Recording to " + CurrentFile
                                 : "Idle, listening on port " + std::to_string(IdTCPServer1.BoundPort());
    if (Running && WaitingForSource())
        status += " (source lost, retrying)";
    if (status == serviceStatus_)
        return;
    serviceStatus_ = status;
    NotifyServiceManager("STATUS=" + StatusValue(status));
}
