// SPDX-License-Identifier: GPL-2.0-or-later
// The recorder's states: which values TfrmMain's recorder members take
// together, what the graph's recording says (IRecordingResume's
// RecordingStatus, the truth about the pipeline), and which operation moves
// between them. Everything here runs on the main thread.
// tests/recorder_state_test.cpp holds this table against the code.
//
//   state             Graph  DumpFilter  MediaControl  Running  the graph says   reached by
//   NoGraph           none   none        none          false    -                start-up with no graph file, with an
//                                                                                unload setting, or with a file that does
//                                                                                not load; UnloadGraph (STOP with
//                                                                                UnloadGraphOnStop, START or SWITCH with
//                                                                                UnloadGraphOnSwitch before it loads); a
//                                                                                LoadGraph that fails
//   Loaded            set    writer      either        false    Idle             a LoadGraph that succeeds; StopGraph (STOP,
//                                                                                the idle watchdog, Exit); a RunGraph that
//                                                                                fails
//   Recording         set    writer      set           true     Recording        a RunGraph that succeeds (START, SWITCH),
//                                                                                also while the device still opens
//   WaitingForSource  set    writer      set           true     WaitingForSource the graph's source failed while Recording;
//                                                                                the graph runs itself again
//                                                                                (platform/recording/Recording.cpp) and goes 
//                                                                                back to Recording when data comes
//   Ended             set    writer      set           true     Ended            the recording ended by itself: its source
//                                                                                failed with resume off, or gave up after
//                                                                                ResumeMaxGapSeconds, or ended; an element
//                                                                                between failed
//   WriterFailed      set    writer      set           true     WriterFailed     the recording ended by itself: writing its
//                                                                                file failed (a full disk)
//
// "writer": the graph's file writer, or none when it has none ("Could not
// find dump filter!"). "either": none until the graph is first run. Running
// (TfrmMain::Running()) is read from the graph's recording, whose own table is
// in platform/recording/Recording.h: true while it is not Idle, so also in Ended and
// WriterFailed, until the recorder's stop finishes what is left. Recording
// stands for the recording's Opening, Recording, Stalled and Stopping.
// Beside them:
// - RotCookie is non-zero only while Graph is set: UnloadGraph and LoadGraph
//   revoke the registration before they let the graph go (ReleaseGraph).
//   The one exception: revoking could not reach the table, and the next
//   release tries again.
// - UseFilterSize is true from LoadGraph on, until GetRecordedSize finds that
//   the writer cannot count; then the file system answers until the next load.
// - CurrentChannel and CurrentFile are the last START's or SWITCH's, in every
//   state: STOP keeps them.
// - Graph, DumpFilter and MediaControl are released together, in one place
//   (TfrmMain::ReleaseGraph); only LoadGraph sets Graph and DumpFilter, and
//   only RunGraph sets MediaControl.
#pragma once

#include "platform/com/RecordingResume.h"

#include <optional>

enum class TRecorderState { NoGraph, Loaded, Recording, WaitingForSource, Ended, WriterFailed };

// One row of the table above.
struct TRecorderStateRow {
    TRecorderState state;
    const char* name;
    bool graph;
    // The writer is the graph's; none without a graph.
    bool dumpFilterWithGraph;
    std::optional<bool> mediaControl;  // nullopt: either
    bool running;
    TRecordingStatus graphSays;  // Idle also without a graph
};

inline constexpr TRecorderStateRow kRecorderStates[] = {
    {TRecorderState::NoGraph, "NoGraph", false, false, false, false, TRecordingStatus::Idle},
    {TRecorderState::Loaded, "Loaded", true, true, std::nullopt, false, TRecordingStatus::Idle},
    {TRecorderState::Recording, "Recording", true, true, true, true, TRecordingStatus::Recording},
    {TRecorderState::WaitingForSource, "WaitingForSource", true, true, true, true, TRecordingStatus::WaitingForSource},
    {TRecorderState::Ended, "Ended", true, true, true, true, TRecordingStatus::Ended},
    {TRecorderState::WriterFailed, "WriterFailed", true, true, true, true, TRecordingStatus::WriterFailed},
};

const TRecorderStateRow& RecorderStateRow(TRecorderState state);
