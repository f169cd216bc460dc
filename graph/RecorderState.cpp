#include "graph/RecorderState.h"

#include "app/Main.h"

const TRecorderStateRow& RecorderStateRow(TRecorderState state)
{
    for (const TRecorderStateRow& row : kRecorderStates)
        if (row.state == state)
            return row;
    return kRecorderStates[0];
}

TRecorderState TfrmMain::RecorderState()
{
    if (!Graph)
        return TRecorderState::NoGraph;
    if (!Running)
        return TRecorderState::Loaded;
    switch (GraphRecordingStatus()) {
    case TRecordingStatus::WaitingForSource:
        return TRecorderState::WaitingForSource;
    case TRecordingStatus::Ended:
        return TRecorderState::Ended;
    case TRecordingStatus::WriterFailed:
        return TRecorderState::WriterFailed;
    case TRecordingStatus::Idle:
    case TRecordingStatus::Recording:
        break;
    }
    return TRecorderState::Recording;
}
