// SPDX-License-Identifier: GPL-2.0-or-later
// The recorder's state table (graph/RecorderState.h) held against the code:
// after each sequence of operations that leads to a state, TfrmMain's
// recorder members are as that state's row says.
#include "app/Main.h"
#include "graph/RecorderState.h"
#include "platform/filtergraph/GstPipelineGraph.h"
#include "tests/support/FileSize.h"
#include "tests/support/GraphFile.h"
#include "tests/support/MainFixture.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestKind.h"
#include "tests/support/Waiting.h"

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

using namespace larkspan::test;
using namespace std::chrono_literals;

namespace {

// Drives a real TfrmMain through short sequences of operations and compares its members with the
// state table's row for the state it should have reached. Settings writes the graph file and the
// ini text, the fixture starts the program's main object from them, and Run carries out the steps
// in order. A case without steps checks start-up alone. Failures are simulated by posting error
// messages on the running pipeline's own elements.
enum class Step {
    Start,          // START into the next file
    Stop,           // STOP
    Idle,           // the idle watchdog finds 16 minutes of silence
    FailSource,     // the source posts an error; the graph waits to retry, or ends with resume off
    FailWriter,     // the writer posts an error (a full disk)
    SpoilGraph,     // the graph file stops being one
    StartNowhere,   // START into a directory that does not exist
};

struct StateCase {
    const char* name;
    // Appended as is after FileName in the same section, so a line put here needs its own line
    // end.
    const char* settings;  // [Graph] lines besides FileName
    bool graphFile;        // FileName names a graph file
    std::vector<Step> steps;
    TRecorderState expected;
};

// Cases that differ in one point show what decides the state: after Start and FailSource the
// recorder waits for the source, but with ResumeAfterSourceError=0 it has ended.
const StateCase kCases[] = {
    {"StartUpWithoutAGraphFile", "", false, {}, TRecorderState::NoGraph},
    {"StartUpWithAnUnloadSetting", "UnloadGraphOnStop=1\n", true, {}, TRecorderState::NoGraph},
    {"StartUpLoadsTheGraph", "", true, {}, TRecorderState::Loaded},
    {"Start", "", true, {Step::Start}, TRecorderState::Recording},
    {"Switch", "", true, {Step::Start, Step::Start}, TRecorderState::Recording},
    {"StartThenStop", "", true, {Step::Start, Step::Stop}, TRecorderState::Loaded},
    {"StopUnloadsWithTheSetting", "UnloadGraphOnStop=1\n", true, {Step::Start, Step::Stop}, TRecorderState::NoGraph},
    {"SwitchReloadsWithTheSetting", "UnloadGraphOnSwitch=1\n", true, {Step::Start, Step::Start},
     TRecorderState::Recording},
    {"TheIdleWatchdogStops", "", true, {Step::Start, Step::Idle}, TRecorderState::Loaded},
    {"ARunThatFails", "", true, {Step::StartNowhere}, TRecorderState::Loaded},
    {"ALoadThatFails", "UnloadGraphOnSwitch=1\n", true, {Step::Start, Step::SpoilGraph, Step::Start},
     TRecorderState::NoGraph},
    {"ASourceThatFails", "", true, {Step::Start, Step::FailSource}, TRecorderState::WaitingForSource},
    {"StopWhileWaitingForTheSource", "", true, {Step::Start, Step::FailSource, Step::Stop}, TRecorderState::Loaded},
    {"ASourceThatFailsWithResumeOff", "ResumeAfterSourceError=0\n", true, {Step::Start, Step::FailSource},
     TRecorderState::Ended},
    {"AWriterThatFails", "", true, {Step::Start, Step::FailWriter}, TRecorderState::WriterFailed},
    {"StopAfterTheWriterFailed", "", true, {Step::Start, Step::FailWriter, Step::Stop}, TRecorderState::Loaded},
    {"StartAfterTheRecordingEnded", "ResumeAfterSourceError=0\n", true, {Step::Start, Step::FailSource, Step::Start},
     TRecorderState::Recording},
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in StateCase's namespace;
// it prints the name instead of raw bytes.
void PrintTo(const StateCase& c, std::ostream* out)
{
    *out << c.name;
}

class RecorderStateTest : public ::testing::TestWithParam<StateCase> {
protected:
    std::string Settings(const StateCase& c)
    {
        // Run looks up the elements by the names camera and dump, so they must stay in step with
        // it. The file is written even when the case leaves FileName out.
        SaveGraph(dir_ / "rec.grf",
                  "videotestsrc name=camera is-live=true ! video/x-raw,format=I420,width=160,height=120,"
                  "framerate=25/1 ! openh264enc ! mpegtsmux ! filesink name=dump");
        return std::string("[Graph]\n") + (c.graphFile ? "FileName=" + (dir_ / "rec.grf") + "\n" : "") + c.settings;
    }

    void Run(Step step)
    {
        TfrmMain& m = main_->Main();
        switch (step) {
        case Step::Start:
            // The counter gives rec1.ts, then rec2.ts, so a second Start moves to a new file.
            lastFile_ = out_ / ("rec" + std::to_string(++files_) + ".ts");
            m.StoreAndStart("5", lastFile_);
            break;
        case Step::StartNowhere:
            lastFile_ = out_ / "missing/rec.ts";
            m.StoreAndStart("5", lastFile_);
            break;
        case Step::Stop:
            m.SyncStop();
            break;
        case Step::Idle: {
            // The wall clock counts in days, so 16 minutes is 16 / 1440; the monotonic clock takes
            // 16min directly. The lambdas copy their values because they stay installed in m after
            // this block ends.
            const auto wall = m.LastActivity + 16.0 / (24 * 60);
            const auto elapsed = m.LastActivityMonotonic + 16min;
            m.IdleClock = [wall] { return wall; };
            m.MonotonicClock = [elapsed] { return elapsed; };
            m.timIdleTimer();
            break;
        }
        case Step::FailSource:
        case Step::FailWriter: {
            // Waits for data so that the error hits a recording under way. GetRecordedSize is not
            // used for this, as it can clear UseFilterSize, which is checked at the end.
            ASSERT_TRUE(ProcessEventsUntil([&] { return FileSize(lastFile_) > 0; }, 30s));
            // Both steps post the same error, so the element it comes from is what tells a source
            // failure from a writer failure.
            const char* name = step == Step::FailSource ? "camera" : "dump";
            GstElement* element = gst_bin_get_by_name(GST_BIN(PipelineOf(m.Graph.get())), name);
            ASSERT_TRUE(element);
            GError* error = g_error_new_literal(GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_READ, "device gone");
            // Posting takes over the message, which holds its own copy of the error; the error and
            // the element reference remain ours to release.
            gst_element_post_message(element, gst_message_new_error(GST_OBJECT(element), error, nullptr));
            g_error_free(error);
            gst_object_unref(element);
            ASSERT_TRUE(ProcessEventsUntil(
                [&] { return m.GraphRecordingStatus() != TRecordingStatus::Recording; }, 30s));
            break;
        }
        case Step::SpoilGraph:
            // A graph already loaded is unaffected; the damage shows at the next load, which
            // UnloadGraphOnSwitch=1 forces on the second Start.
            WriteFile(dir_ / "rec.grf", "not a graph file");
            break;
        }
    }

    TempDir dir_, out_;
    // Optional because the settings depend on the test's parameter. Declared after the
    // directories, it is destroyed before them.
    std::optional<MainFixture> main_;
    std::string lastFile_;
    int files_ = 0;
};

TEST_KIND(RecorderStateTest, unit, waits);
TEST_P(RecorderStateTest, MembersAreAsTheTableSays)
{
    const StateCase& c = GetParam();
    main_.emplace(Settings(c));
    for (const Step step : c.steps) {
        Run(step);
        // An ASSERT in Run leaves just Run, so the test has to stop here itself.
        if (HasFatalFailure())
            return;
    }

    TfrmMain& m = main_->Main();
    const TRecorderStateRow& row = RecorderStateRow(c.expected);
    EXPECT_EQ(m.RecorderState(), c.expected);
    EXPECT_EQ(static_cast<bool>(m.Graph), row.graph);
    EXPECT_EQ(static_cast<bool>(m.DumpFilter), row.dumpFilterWithGraph);  // the graph has a writer
    // An empty mediaControl means that the table makes no claim for this state.
    if (row.mediaControl) {
        EXPECT_EQ(static_cast<bool>(m.MediaControl), *row.mediaControl);
    }
    EXPECT_EQ(m.Running(), row.running);
    EXPECT_EQ(m.GraphRecordingStatus(), row.graphSays);
    if (!row.graph) {
        EXPECT_EQ(m.RotCookie, 0u);
    }
    // Every state keeps the last START's file; only a load sets the count's use.
    EXPECT_EQ(m.CurrentFile, lastFile_);
    if (row.graph) {
        EXPECT_TRUE(m.UseFilterSize);
    }
}

// The names become part of the test names, so they must be unique and free of blanks and
// punctuation.
INSTANTIATE_TEST_SUITE_P(Operations, RecorderStateTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
