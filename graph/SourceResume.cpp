// SPDX-License-Identifier: GPL-2.0-or-later
// The recorder's side of resuming after a source failure: the graph is told
// the Settings when it is loaded, and tells back whenever what its recording
// does changes, which the service status shows.
#include "app/Main.h"

#include "platform/com/RecordingResume.h"

void TfrmMain::SetUpResume()
{
    ComPtr<IRecordingResume> resume;
    if (!Graph || FAILED(Graph.As(resume)))
        return;
    resume->SetResume(ResumeAfterSourceError, ResumeMaxGapSeconds);
    // The graph is this window's and goes before it does.
    resume->SetStatusListener([this](const TRecordingAccount& recording) { RecordingChanged(recording); });
}

std::vector<std::string> TfrmMain::RecordingFiles(const std::string& path)
{
    ComPtr<IRecordingResume> resume;
    if (!Graph || FAILED(Graph.As(resume))) {
        // Unloaded after its stop: the recording that ended there still has
        // its continuation files, and the size must not fall by them.
        if (!path.empty() && path == lastEnded_.file)
            return lastEnded_.files;
        return {path};
    }
    return resume->RecordingFiles(path);
}

TRecordingStatus TfrmMain::GraphRecordingStatus()
{
    ComPtr<IRecordingResume> resume;
    if (!Graph || FAILED(Graph.As(resume)))
        return TRecordingStatus::Idle;
    return resume->RecordingStatus();
}

TRecordingAccount TfrmMain::GraphRecordingAccount()
{
    ComPtr<IRecordingResume> resume;
    if (!Graph || FAILED(Graph.As(resume)))
        return {};
    return resume->RecordingAccount();
}

bool TfrmMain::WaitingForSource() { return GraphRecordingStatus() == TRecordingStatus::WaitingForSource; }
