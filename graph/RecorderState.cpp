/*
 * Works out the recorder's state from its members on every call, storing none, and looks up a
 * state's table row.
 */
#include "graph/RecorderState.h"

#include "app/Main.h"

const TRecorderStateRow& RecorderStateRow(TRecorderState state)
{
    for (const TRecorderStateRow& row : kRecorderStates)
        if (row.state == state)
            return row;
    // A value without a row falls back to NoGraph's.
    return kRecorderStates[0];
}

TRecorderState TfrmMain::RecorderState()
{
    if (!Graph)
        return TRecorderState::NoGraph;
    if (!Running)
        return TRecorderState::Loaded;
    return WaitingForSource() ? TRecorderState::WaitingForSource : TRecorderState::Recording;
}
