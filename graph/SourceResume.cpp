// The recorder's side of resuming after a source failure: the graph is told
// the Settings when it is loaded, and tells back when it waits for its
// source, which the service status shows.
#include "app/Main.h"

#include "platform/com/RecordingResume.h"

void TfrmMain::SetUpResume()
{
    ComPtr<IRecordingResume> resume;
    if (!Graph || FAILED(Graph.As(resume)))
        return;
    resume->SetResume(ResumeAfterSourceError, ResumeMaxGapSeconds);
    // The graph is this window's and goes before it does.
    resume->SetResumeListener([this] { ReportServiceStatus(); });
}

std::string TfrmMain::FileBeingWritten(const std::string& path)
{
    ComPtr<IRecordingResume> resume;
    if (!Graph || FAILED(Graph.As(resume)))
        return path;
    return resume->FileWrittenFor(path);
}

bool TfrmMain::WaitingForSource()
{
    ComPtr<IRecordingResume> resume;
    return Graph && SUCCEEDED(Graph.As(resume)) && resume->WaitingForSource();
}
