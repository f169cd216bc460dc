// The recorder's states: which values TfrmMain's recorder members take
// together, and which operation moves between them. Everything here runs on
// the main thread. tests/recorder_state_test.cpp holds this table against the
// code.
//
//   state             Graph  DumpFilter  MediaControl  Running  reached by
//   NoGraph           none   none        none          false    start-up with no graph file, with an unload
//                                                                setting, or with a file that does not load;
//                                                                UnloadGraph (STOP with UnloadGraphOnStop,
//                                                                START or SWITCH with UnloadGraphOnSwitch
//                                                                before it loads); a LoadGraph that fails
//   Loaded            set    writer      either        false    a LoadGraph that succeeds; StopGraph (STOP,
//                                                                the idle watchdog, Exit); a RunGraph that fails
//   Recording         set    writer      set           true     a RunGraph that succeeds (START, SWITCH)
//   WaitingForSource  set    writer      set           true     the graph's source failed while Recording;
//                                                                the graph runs itself again (SourceResume.cpp)
//                                                                and goes back to Recording, or to Loaded when
//                                                                it gives up
//
// "writer": the graph's file writer, or none when it has none ("Could not
// find dump filter!"). "either": none until the graph is first run.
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

#include <optional>

enum class TRecorderState { NoGraph, Loaded, Recording, WaitingForSource };

// One row of the table above.
struct TRecorderStateRow {
    TRecorderState state;
    const char* name;
    bool graph;
    // The writer is the graph's; none without a graph.
    bool dumpFilterWithGraph;
    std::optional<bool> mediaControl;  // nullopt: either
    bool running;
    bool waitingForSource;
};

inline constexpr TRecorderStateRow kRecorderStates[] = {
    {TRecorderState::NoGraph, "NoGraph", false, false, false, false, false},
    {TRecorderState::Loaded, "Loaded", true, true, std::nullopt, false, false},
    {TRecorderState::Recording, "Recording", true, true, true, true, false},
    {TRecorderState::WaitingForSource, "WaitingForSource", true, true, true, true, true},
};

const TRecorderStateRow& RecorderStateRow(TRecorderState state);
