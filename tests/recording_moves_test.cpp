// SPDX-License-Identifier: GPL-2.0-or-later
// The recording's table (platform/recording/Recording.h) held against the code:
// each way a real recording goes, driven through the graph as the recorder
// drives it, makes exactly the moves listed for it, every one of them in the
// table; a move the table does not list is caught.
#include "platform/filtergraph/GstPipelineGraph.h"
#include "platform/pipeline/HeldDevices.h"
#include "platform/pipeline/PipelineBounds.h"
#include "platform/pipeline/PipelineJobs.h"
#include "platform/os/UniqueFd.h"
#include "tests/support/FileSize.h"
#include "tests/support/GraphFixture.h"
#include "tests/support/LiveTsSource.h"
#include "tests/support/TestKind.h"
#include "tests/support/Waiting.h"

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>

using namespace larkspan::test;
using namespace std::chrono_literals;

// Named: the unity build puts test files together.
namespace recording_moves {

using RS = TRecordingStatus;

enum class Source { Camera, Http, Fifo, RegularFile };

enum class Step {
    Run,
    RunLate,        // Run, answered before the device has opened
    Pause,
    Stop,           // the recorder's stop: Pause, then Stop
    FailSource,     // the camera posts an error
    FailWriter,     // the writer posts an error (a full disk)
    ResetSource,    // the HTTP source resets and refuses until ReturnSource
    ReturnSource,
    OpenFifo,       // a writer opens the FIFO and feeds it
    CloseFifo,      // ... and goes: end of stream
    HoldFifo,       // the writer stays and sends nothing
    NewFile,        // a SWITCH's file name, between its Stop and Run
};

struct MoveCase {
    const char* name;
    Source source;
    bool resume;
    int maxGapSeconds;
    std::vector<Step> steps;
    std::vector<RS> history;
};

void PrintTo(const MoveCase& c, std::ostream* out)
{
    *out << c.name;
}

const MoveCase kCases[] = {
    {"StartThenStop", Source::Camera, true, 0, {Step::Run, Step::Stop}, {RS::Idle, RS::Recording, RS::Stopping, RS::Idle}},
    {"Switch", Source::Camera, true, 0, {Step::Run, Step::Stop, Step::NewFile, Step::Run, Step::Stop},
     {RS::Idle, RS::Recording, RS::Stopping, RS::Idle, RS::Recording, RS::Stopping, RS::Idle}},
    {"PauseThenRunGoesOn", Source::Camera, true, 0, {Step::Run, Step::Pause, Step::Run, Step::Stop},
     {RS::Idle, RS::Recording, RS::Stopping, RS::Recording, RS::Stopping, RS::Idle}},
    {"ASourceThatFailsAndReturns", Source::Http, true, 0,
     {Step::Run, Step::ResetSource, Step::ReturnSource, Step::Stop},
     {RS::Idle, RS::Recording, RS::WaitingForSource, RS::Recording, RS::Stopping, RS::Idle}},
    {"ASourceThatNeverReturnsGivesUp", Source::Http, true, 1, {Step::Run, Step::ResetSource, Step::Stop},
     {RS::Idle, RS::Recording, RS::WaitingForSource, RS::Ended, RS::Stopping, RS::Idle}},
    {"ASourceThatFailsWithResumeOff", Source::Camera, false, 0, {Step::Run, Step::FailSource, Step::Stop},
     {RS::Idle, RS::Recording, RS::Ended, RS::Stopping, RS::Idle}},
    {"AWriterThatFails", Source::Camera, true, 0, {Step::Run, Step::FailWriter, Step::Stop},
     {RS::Idle, RS::Recording, RS::WriterFailed, RS::Stopping, RS::Idle}},
    {"ASourceThatEndsIsRetried", Source::Fifo, true, 0,
     {Step::OpenFifo, Step::Run, Step::CloseFifo, Step::OpenFifo, Step::Stop},
     {RS::Idle, RS::Recording, RS::WaitingForSource, RS::Recording, RS::Stopping, RS::Idle}},
    {"ASourceThatEndsWithResumeOff", Source::Fifo, false, 0, {Step::OpenFifo, Step::Run, Step::CloseFifo, Step::Stop},
     {RS::Idle, RS::Recording, RS::Ended, RS::Stopping, RS::Idle}},
    {"AFileReadToItsEndEndsForGood", Source::RegularFile, true, 0, {Step::Run, Step::Stop},
     {RS::Idle, RS::Recording, RS::Ended, RS::Stopping, RS::Idle}},
    {"ASlowDevice", Source::Fifo, true, 0, {Step::RunLate, Step::OpenFifo, Step::Stop},
     {RS::Idle, RS::Opening, RS::Recording, RS::Stopping, RS::Idle}},
    {"StoppedWhileTheDeviceOpens", Source::Fifo, true, 0, {Step::RunLate, Step::Stop},
     {RS::Idle, RS::Opening, RS::Stopping, RS::Idle}},
    {"AStallAndItsEnd", Source::Fifo, true, 0, {Step::OpenFifo, Step::Run, Step::HoldFifo, Step::OpenFifo, Step::Stop},
     {RS::Idle, RS::Recording, RS::Stalled, RS::Recording, RS::Stopping, RS::Idle}},
};

class RecordingMoves : public GraphFixture, public ::testing::WithParamInterface<MoveCase> {
protected:
    const TRecording& Recording() { return dynamic_cast<TGstPipelineGraph&>(*graph.get()).Recording(); }
    RS Status() { return Recording().Status(); }

    bool Reaches(RS status, std::chrono::seconds within = 30s)
    {
        return ProcessEventsUntil([&] { return Status() == status; }, within);
    }

    void Post(const char* element, GError* error)
    {
        GstElement* e = gst_bin_get_by_name(GST_BIN(PipelineOf(graph.get())), element);
        ASSERT_TRUE(e);
        gst_element_post_message(e, gst_message_new_error(GST_OBJECT(e), error, nullptr));
        g_error_free(error);
        gst_object_unref(e);
    }

    void Feed()
    {
        const std::string block(4096, 'x');
        ASSERT_EQ(write(fifoWriter_.Get(), block.data(), block.size()), 4096);
    }

    void Run(const MoveCase& c, Step step)
    {
        switch (step) {
        case Step::Run:
            ASSERT_TRUE(SUCCEEDED(control->Run()));
            ASSERT_TRUE(ProcessEventsUntil([&] { return ByteCount() > 0; }, 30s));
            if (c.source == Source::RegularFile) {
                ASSERT_TRUE(Reaches(RS::Ended));
            }
            break;
        case Step::RunLate:
            ASSERT_EQ(control->Run(), S_FALSE);
            ASSERT_EQ(Status(), RS::Opening);
            break;
        case Step::Pause:
            ASSERT_EQ(control->Pause(), S_OK);
            break;
        case Step::Stop:
            ASSERT_EQ(control->Pause(), S_OK);
            ASSERT_EQ(control->Stop(), S_OK);
            fifoWriter_.Reset();
            break;
        case Step::FailSource:
            Post("camera", g_error_new_literal(GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_READ, "device gone"));
            ASSERT_TRUE(Reaches(c.resume ? RS::WaitingForSource : RS::Ended));
            break;
        case Step::FailWriter:
            Post("dump", g_error_new_literal(GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_NO_SPACE_LEFT, "disk full"));
            ASSERT_TRUE(Reaches(RS::WriterFailed));
            break;
        case Step::ResetSource:
            http_->Reset();
            ASSERT_TRUE(Reaches(c.maxGapSeconds > 0 ? RS::Ended : RS::WaitingForSource, 60s));
            break;
        case Step::ReturnSource:
            http_->Resume();
            ASSERT_TRUE(Reaches(RS::Recording, 60s));
            break;
        case Step::OpenFifo: {
            const RS before = Status();
            fifoWriter_.Reset(open(fifo_.c_str(), O_RDWR | O_CLOEXEC));
            ASSERT_TRUE(fifoWriter_);
            Feed();
            if (before != RS::Idle) {
                // A writer keeps writing, as a device's does: a block that a
                // run let go of took while its bound ran out (a slow machine)
                // is not all the recording gets.
                ::fcntl(fifoWriter_.Get(), F_SETFL, O_NONBLOCK);
                const std::string block(4096, 'x');
                ASSERT_TRUE(ProcessEventsUntil(
                    [&] {
                        [[maybe_unused]] const ssize_t n = write(fifoWriter_.Get(), block.data(), block.size());
                        return Status() == RS::Recording;
                    },
                    30s));
                ::fcntl(fifoWriter_.Get(), F_SETFL, 0);
            }
            break;
        }
        case Step::CloseFifo:
            fifoWriter_.Reset();
            ASSERT_TRUE(Reaches(c.resume ? RS::WaitingForSource : RS::Ended));
            break;
        case Step::HoldFifo:
            ASSERT_TRUE(Reaches(RS::Stalled));
            break;
        case Step::NewFile:
            ASSERT_EQ(SetFile(dir / "next.ts"), S_OK);
            break;
        }
    }

    std::string Description(const MoveCase& c)
    {
        const std::string ts = " ! tsparse ! filesink name=dump";
        switch (c.source) {
        case Source::Camera:
            return "videotestsrc name=camera is-live=true ! video/x-raw,format=I420,width=160,height=120,"
                   "framerate=25/1 ! openh264enc ! mpegtsmux ! filesink name=dump";
        case Source::Http:
            http_.emplace();
            return http_->HttpSourceDescription() + " ! queue ! filesink name=dump";
        case Source::Fifo:
            fifo_ = dir / "device";
            EXPECT_EQ(mkfifo(fifo_.c_str(), 0600), 0);
            return "filesrc location=" + fifo_ + " ! queue ! filesink name=dump";
        case Source::RegularFile:
            WriteFile(dir / "whole.raw", std::string(100000, 'y'));
            return "filesrc location=" + (dir / "whole.raw") + " ! queue ! filesink name=dump";
        }
        return {};
    }

    std::optional<TLiveTsSource> http_;
    std::string fifo_;
    UniqueFd fifoWriter_;
};

TEST_KIND(RecordingMoves, unit, waits);
TEST_P(RecordingMoves, AreTheTableRowsAndOnlyThose)
{
    const MoveCase& c = GetParam();
    // Short bounds: a slow device and a stall show within the test's time.
    TPipelineBoundsForTesting bounds(
        {.stateChange = 500ms, .drain = 1000ms, .drainCap = 2s, .finish = 500ms, .quiet = 1500ms});
    const int helpersBefore = PipelineJobsRunning();
    Load(Description(c));
    ComPtr<IRecordingResume> resume;
    ASSERT_EQ(graph.As(resume), S_OK);
    resume->SetResume(c.resume, c.maxGapSeconds);
    int told = 0;
    resume->SetStatusListener([&](const TRecordingAccount& account) {
        ++told;
        EXPECT_EQ(account.status, Recording().Status());
    });
    ASSERT_EQ(SetFile(dir / (c.source == Source::Camera || c.source == Source::Http ? "rec.ts" : "rec.raw")), S_OK);
    std::vector<std::pair<RS, RS>> unlisted;
    TRecording::OnUnlistedMoveForTesting([&](RS from, RS to) { unlisted.emplace_back(from, to); });

    for (const Step step : c.steps) {
        Run(c, step);
        if (HasFatalFailure())
            break;
    }
    TRecording::OnUnlistedMoveForTesting(nullptr);

    const std::vector<RS>& history = Recording().History();
    std::vector<std::string> names;
    for (const RS status : history)
        names.emplace_back(RecordingStatusName(status));
    // A pipeline that prerolls may return its change to PLAYING on the main
    // loop rather than inside Run: a moment of Opening before Recording.
    if (c.steps.front() != Step::RunLate)
        for (std::size_t i = 1; i + 1 < names.size(); ++i)
            if (names[i - 1] == "Idle" && names[i] == "Opening" && names[i + 1] == "Recording")
                names.erase(names.begin() + static_cast<std::ptrdiff_t>(i));
    std::vector<std::string> expected;
    for (const RS status : c.history)
        expected.emplace_back(RecordingStatusName(status));
    EXPECT_EQ(names, expected);
    EXPECT_TRUE(unlisted.empty());
    for (std::size_t i = 1; i < history.size(); ++i)
        EXPECT_TRUE(RecordingMoveListed(history[i - 1], history[i]))
            << RecordingStatusName(history[i - 1]) << " -> " << RecordingStatusName(history[i]);
    // The listener is told once per change, never more.
    EXPECT_EQ(told, static_cast<int>(history.size()) - 1);
    // A pipeline let go while it opens the FIFO is freed by a writer's visit;
    // the case ends once every pipeline it let go is gone.
    if (!fifo_.empty())
        UniqueFd(open(fifo_.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK));
    EXPECT_TRUE(ProcessEventsUntil(
        [&] { return PipelinesHoldingDevices() == 0 && PipelineJobsRunning() <= helpersBefore; }, 20s));
}

INSTANTIATE_TEST_SUITE_P(Ways, RecordingMoves, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The table is a set of moves between different states.
TEST_KIND(RecordingMovesTable, unit);
TEST(RecordingMovesTable, EachMoveIsListedOnce)
{
    std::set<std::pair<int, int>> seen;
    for (const TRecordingMove& move : kRecordingMoves) {
        EXPECT_NE(move.from, move.to);
        EXPECT_TRUE(seen.emplace(static_cast<int>(move.from), static_cast<int>(move.to)).second)
            << RecordingStatusName(move.from) << " -> " << RecordingStatusName(move.to);
    }
}

// A move the table does not list is a fault: the seam sees it (a debug
// build asserts, a release build logs it).
class RecordingUnlistedMove : public GraphFixture {};

TEST_KIND(RecordingUnlistedMove, unit);
TEST_F(RecordingUnlistedMove, IsCaught)
{
    Load("videotestsrc is-live=true ! fakesink");
    TRecording& recording = dynamic_cast<TGstPipelineGraph&>(*graph.get()).Recording();
    std::vector<std::pair<RS, RS>> unlisted;
    TRecording::OnUnlistedMoveForTesting([&](RS from, RS to) { unlisted.emplace_back(from, to); });
    recording.MoveForTesting(RS::Recording);  // listed: Idle -> Recording
    recording.MoveForTesting(RS::Idle);       // not listed: a stop passes through Stopping
    TRecording::OnUnlistedMoveForTesting(nullptr);
    ASSERT_EQ(unlisted.size(), 1u);
    EXPECT_EQ(unlisted[0], std::make_pair(RS::Recording, RS::Idle));
    EXPECT_FALSE(RecordingMoveListed(RS::Idle, RS::Ended));
    EXPECT_FALSE(RecordingMoveListed(RS::Ended, RS::Recording));
}

}  // namespace recording_moves
