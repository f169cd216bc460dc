// SPDX-License-Identifier: GPL-2.0-or-later
#include "graph/RecorderState.h"

#include "app/Main.h"

const TRecorderStateRow& RecorderStateRow(TRecorderState state)
{
    for (const TRecorderStateRow& row : kRecorderStates)
        if (row.state == state)
            return row;
    // Each of the six states has a row, so only a value outside the enumeration gets here; the
    // NoGraph row keeps the reference valid.
    return kRecorderStates[0];
}

TRecorderState TfrmMain::RecorderState()
{
    // Tested first, because the status is Idle without a graph too and would come out as Loaded.
    if (!Graph)
        return TRecorderState::NoGraph;
    switch (GraphRecordingStatus()) {
    case TRecordingStatus::Idle:
        return TRecorderState::Loaded;
    case TRecordingStatus::WaitingForSource:
        return TRecorderState::WaitingForSource;
    case TRecordingStatus::Ended:
        return TRecorderState::Ended;
    case TRecordingStatus::WriterFailed:
        return TRecorderState::WriterFailed;
    // Listed without a default, so a compiler can warn when a new status is not handled.
    case TRecordingStatus::Opening:
    case TRecordingStatus::Recording:
    case TRecordingStatus::Stalled:
    case TRecordingStatus::Stopping:
        break;
    }
    return TRecorderState::Recording;
}
