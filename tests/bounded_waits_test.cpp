// SPDX-License-Identifier: GPL-2.0-or-later
// The graph layer never holds the main thread without a bound: a recorder's
// stop right after its start on sources that preroll, a writer or a source
// that blocks on a FIFO, a drain behind a full queue, a failed write.
#include "graph/GraphLoading.h"
#include "platform/com/DirectShow.h"
#include "platform/filtergraph/FilterGraph.h"
#include "platform/filtergraph/GstPipelineGraph.h"
#include "platform/pipeline/HeldDevices.h"
#include "platform/pipeline/PipelineBounds.h"
#include "platform/pipeline/PipelineJobs.h"
#include "platform/os/UniqueFd.h"
#include "platform/text/SystemErrorText.h"
#include "platform/text/Utf16.h"
#include "tests/support/GraphFixture.h"
#include "tests/support/GraphHelpers.h"
#include "tests/support/LogLines.h"
#include "tests/support/MainFixture.h"
#include "tests/support/MediaFile.h"
#include "tests/support/ProcessInfo.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TestKind.h"
#include "tests/support/Waiting.h"

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace larkspan::test;

namespace {

using namespace std::chrono_literals;


class BoundedWaitsTest : public GraphFixture {
protected:
    const TPipelineSession& Session() { return dynamic_cast<TGstPipelineGraph&>(*graph.get()).Session(); }

    // The recorder's stop: Pause, then Stop.
    void RecorderStop()
    {
        EXPECT_TRUE(SUCCEEDED(control->Pause()));
        EXPECT_EQ(control->Stop(), S_OK);
    }

    std::string MakeFifo(const std::string& name)
    {
        const std::string path = dir / name;
        EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
        return path;
    }

};

struct QuickStop {
    const char* name;
    std::string description;
    const char* extension;
    int rounds;
};

// START then STOP at once, and START then START, come to the graph as Run,
// Pause, Stop. Sources that are not live preroll: a pause right after the
// start used to strand the pipeline short of PLAYING, with the source's
// thread parked where end-of-stream could not pass it.
const QuickStop kQuickStops[] = {
    {"FastFileSource", "filesrc location=/dev/urandom ! filesink name=dump", ".raw", 30},
    {"TestPictureThroughIdentity", "videotestsrc ! identity ! filesink name=dump", ".raw", 30},
    {"PacedMatroska",
     "videotestsrc ! video/x-raw,format=I420,width=160,height=120,framerate=25/1 ! identity sync=true "
     "! openh264enc ! h264parse ! matroskamux ! filesink name=dump",
     ".mkv", 15},
    {"FullQueue",
     "filesrc location=/dev/zero ! queue max-size-bytes=33554432 max-size-buffers=0 max-size-time=0 "
     "! filesink name=dump",
     ".raw", 5},
};

class QuickStopTest : public BoundedWaitsTest, public ::testing::WithParamInterface<QuickStop> {};

TEST_KIND(QuickStopTest, unit, threads);
TEST_P(QuickStopTest, AStopAtOnceAfterTheStartEndsTheFileWithoutWaitingForABound)
{
    const QuickStop& c = GetParam();
    Load(c.description);
    ASSERT_TRUE(dump);
    for (int round = 0; round < c.rounds; ++round) {
        const std::string path = dir / ("round" + std::to_string(round) + c.extension);
        ASSERT_EQ(SetFile(path), S_OK);
        const HRESULT run = control->Run();
        ASSERT_TRUE(SUCCEEDED(run)) << SystemErrorText(run);
        RecorderStop();
        ASSERT_TRUE(lines.empty()) << "round " << round << ": " << lines.front();
        EXPECT_EQ(ByteCount(), FileSize(path)) << "round " << round;
    }
    // Matroska stopped after its first frame has its duration.
    if (std::string(c.extension) == ".mkv") {
        ASSERT_EQ(SetFile(dir / "long.mkv"), S_OK);
        ASSERT_TRUE(SUCCEEDED(control->Run()));
        ASSERT_TRUE(ProcessEventsUntil([&] { return ByteCount() > 4096; }, 20s));
        RecorderStop();
        EXPECT_GT(MediaDurationSeconds(dir / "long.mkv"), 0);
    }
    EXPECT_TRUE(lines.empty()) << lines.front();
}

INSTANTIATE_TEST_SUITE_P(Sources, QuickStopTest, ::testing::ValuesIn(kQuickStops),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_KIND(BoundedWaitsTest, unit, threads, waits);
TEST_F(BoundedWaitsTest, AGraphThatEndsByItselfStopsAtOnce)
{
    Load("videotestsrc num-buffers=1 ! fakesink");
    for (int round = 0; round < 30; ++round) {
        ASSERT_TRUE(SUCCEEDED(control->Run()));
        RecorderStop();
    }
    EXPECT_TRUE(lines.empty()) << lines.front();
}

TEST_F(BoundedWaitsTest, PauseLeavesAStartedGraphRunningAndSaysPaused)
{
    Load(kLiveTsGraph);
    ASSERT_EQ(SetFile(dir / "paused.ts"), S_OK);
    ASSERT_TRUE(SUCCEEDED(control->Run()));
    ASSERT_TRUE(ProcessEventsUntil([&] { return ByteCount() > 0; }, 20s));
    ASSERT_TRUE(SUCCEEDED(control->Pause()));
    OAFilterState state = -1;
    EXPECT_EQ(control->GetState(0, &state), S_OK);
    EXPECT_EQ(state, State_Paused);
    // Still writing: the pipeline was left alone.
    const std::int64_t before = ByteCount();
    EXPECT_TRUE(ProcessEventsUntil([&] { return ByteCount() > before; }, 20s));
    EXPECT_EQ(control->Stop(), S_OK);
    EXPECT_EQ(control->GetState(0, &state), S_OK);
    EXPECT_EQ(state, State_Stopped);
}

TEST_F(BoundedWaitsTest, AWriterOnAFifoWithoutAReaderGoesOnOpeningAndIsLetGoAtTheStop)
{
    const std::string fifo = MakeFifo("fifo.ts");
    Load(kLiveTsGraph);
    ASSERT_EQ(SetFile(fifo), S_OK);
    const int helpersBefore = PipelineJobsRunning();
    {
        TPipelineBoundsForTesting bounds({.stateChange = 500ms, .drain = 500ms, .drainCap = 2s, .finish = 500ms});
        // Answered within the bound; the start goes on.
        EXPECT_EQ(control->Run(), S_FALSE);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_TRUE(Has(lines[0], "Still opening after 500 ms: ")) << lines[0];
        EXPECT_TRUE(Has(lines[0], ":dump (\"" + fifo + "\") is still changing from NULL to READY")) << lines[0];
        EXPECT_TRUE(Has(lines[0], "; recording begins when it opens")) << lines[0];
        OAFilterState state = -1;
        EXPECT_EQ(control->GetState(0, &state), VFW_S_STATE_INTERMEDIATE);
        EXPECT_EQ(state, State_Running);
        RecorderStop();
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_TRUE(Has(lines[1], "Stopped while still opening: ")) << lines[1];
        EXPECT_TRUE(Has(lines[1], ":dump (\"" + fifo + "\")")) << lines[1];
        EXPECT_TRUE(Has(lines[1], "; the pipeline is let go")) << lines[1];
    }

    // The same graph records into a file, on a new pipeline, within the
    // product's own bounds (a loaded machine under ThreadSanitizer took
    // more than 500 ms to start it).
    const std::string path = dir / "after.ts";
    ASSERT_EQ(SetFile(path), S_OK);
    const HRESULT again = control->Run();
    ASSERT_TRUE(SUCCEEDED(again)) << SystemErrorText(again);
    ASSERT_TRUE(ProcessEventsUntil([&] { return ByteCount() > 0; }, 20s));
    RecorderStop();
    EXPECT_GT(FileSize(path), 0);
    EXPECT_EQ(ByteCount(), FileSize(path));

    // A reader comes: the stuck pipeline opens, is taken to NULL and freed.
    // What it writes meanwhile is read, so that no write blocks.
    UniqueFd reader(open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    ASSERT_TRUE(reader);
    char buffer[65536];
    EXPECT_TRUE(WaitUntil(
        [&] {
            while (read(reader.Get(), buffer, sizeof buffer) > 0) {
            }
            return PipelineJobsRunning() <= helpersBefore;
        },
        20s));
    EXPECT_EQ(lines.size(), 2u) << lines.back();
}

TEST_F(BoundedWaitsTest, ASourceThatOpensAfterTheBoundRecords)
{
    TPipelineBoundsForTesting bounds({.stateChange = 500ms, .drain = 500ms, .drainCap = 2s, .finish = 500ms});
    const std::string fifo = MakeFifo("device");
    Load("filesrc location=" + fifo + " ! filesink name=dump");
    const std::string path = dir / "late.raw";
    ASSERT_EQ(SetFile(path), S_OK);

    // No writer yet: the device is slow to open. Answered at the bound.
    EXPECT_EQ(control->Run(), S_FALSE);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(Has(lines[0], "Still opening after 500 ms: ")) << lines[0];
    EXPECT_TRUE(Has(lines[0], "/GstFileSrc:filesrc")) << lines[0];
    EXPECT_TRUE(Has(lines[0], " (\"" + fifo + "\") is still opening; recording begins when it opens")) << lines[0];

    // The device opens and delivers: it is recorded.
    ProcessEventsUntil([] { return false; }, 1s);
    UniqueFd writer(open(fifo.c_str(), O_RDWR | O_CLOEXEC));
    ASSERT_TRUE(writer);
    const std::string block(4096, 'x');
    ASSERT_EQ(write(writer.Get(), block.data(), block.size()), 4096);
    // The recording has begun (the recorder's account says so in its log).
    const auto& recording = dynamic_cast<TGstPipelineGraph&>(*graph.get()).Recording();
    ASSERT_TRUE(ProcessEventsUntil(
        [&] { return ByteCount() == 4096 && recording.Status() == TRecordingStatus::Recording; }, 20s));
    EXPECT_TRUE(recording.Account().began);
    EXPECT_GE(recording.Account().opening, 1s);
    writer.Reset();  // the device's end: end-of-stream, and the file is whole
    RecorderStop();
    EXPECT_EQ(FileSize(path), 4096);
    EXPECT_EQ(lines.size(), 1u) << lines.back();
}

TEST_F(BoundedWaitsTest, ASourceOnAFifoWithoutAWriterIsFreedAtItsStop)
{
    TPipelineBoundsForTesting bounds({.stateChange = 500ms, .drain = 500ms, .drainCap = 2s, .finish = 500ms});
    const std::string fifo = MakeFifo("device");
    Load("filesrc location=" + fifo + " ! filesink name=dump");
    const int helpersBefore = PipelineJobsRunning();

    ASSERT_EQ(SetFile(dir / "none.raw"), S_OK);
    EXPECT_EQ(control->Run(), S_FALSE);
    RecorderStop();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(Has(lines[1], "Stopped while still opening: ")) << lines[1];
    EXPECT_TRUE(Has(lines[1], "/GstFileSrc:filesrc")) << lines[1];
    EXPECT_TRUE(Has(lines[1], " (\"" + fifo + "\") is still opening; the pipeline is let go")) << lines[1];
    // No writer comes: the server releases the blocked open itself, and the
    // let-go pipeline is freed without waiting for one.
    const auto allFreed = [&] { return PipelinesHoldingDevices() == 0 && PipelineJobsRunning() <= helpersBefore; };
    EXPECT_TRUE(WaitUntil(allFreed, 20s));

    // Runs on the same device stack no blocked pipelines: each is freed at
    // its stop, or waits for the one before without a helper of its own.
    for (int round = 0; round < 20; ++round) {
        ASSERT_EQ(SetFile(dir / ("wait" + std::to_string(round) + ".raw")), S_OK);
        EXPECT_EQ(control->Run(), S_FALSE);
        RecorderStop();
        EXPECT_LE(PipelinesHoldingDevices(), 1);
    }
    EXPECT_TRUE(WaitUntil(allFreed, 20s));
    const std::string path = dir / "next.raw";
    ASSERT_EQ(SetFile(path), S_OK);
    EXPECT_EQ(control->Run(), S_FALSE);

    // The device comes and delivers: the run opens it and records.
    UniqueFd writer(open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
    ASSERT_TRUE(writer);
    const std::string block(4096, 'x');
    const auto delivering = [&] {
        // A full FIFO takes nothing more (EAGAIN) until someone reads.
        [[maybe_unused]] const ssize_t wrote = write(writer.Get(), block.data(), block.size());
        return Session().State() == TSessionState::Running && ByteCount() > 0;
    };
    ASSERT_TRUE(ProcessEventsUntil(delivering, 30s)) << SessionStateName(Session().State());
    writer.Reset();  // the device's end: end-of-stream
    RecorderStop();
    EXPECT_GT(FileSize(path), 0);
    EXPECT_EQ(ByteCount(), FileSize(path));
    EXPECT_TRUE(WaitUntil([&] { return PipelinesHoldingDevices() == 0 && PipelineJobsRunning() <= helpersBefore; },
                          20s));
}

TEST_F(BoundedWaitsTest, AStopOnASourceBlockedInAReadGivesUpWithinItsBounds)
{
    const std::string fifo = MakeFifo("device");
    // Held open for writing here, so the source opens at once; it never
    // reads the end while this stays open.
    UniqueFd device(open(fifo.c_str(), O_RDWR | O_CLOEXEC));
    ASSERT_TRUE(device);
    Load("filesrc location=" + fifo + " ! filesink name=dump");
    const int helpersBefore = PipelineJobsRunning();
    ASSERT_EQ(SetFile(dir / "quiet.raw"), S_OK);
    ASSERT_TRUE(SUCCEEDED(control->Run()));
    // One block of data, then silence: the source waits in its next read.
    const std::string block(4096, 'x');
    ASSERT_EQ(write(device.Get(), block.data(), block.size()), 4096);
    ASSERT_TRUE(ProcessEventsUntil([&] { return ByteCount() == 4096 && SomeThreadWaitsInAPipeRead(); }, 20s));

    // Only the stop's bounds are short: the start above took its own time.
    TPipelineBoundsForTesting bounds({.stateChange = 500ms, .drain = 500ms, .drainCap = 2s, .finish = 500ms});
    RecorderStop();
    ASSERT_EQ(lines.size(), 2u) << (lines.empty() ? "no line" : lines.front());
    EXPECT_TRUE(Has(lines[0], "Stopped without end-of-stream: none came within 500 ms (")) << lines[0];
    EXPECT_TRUE(Has(lines[0], "GstFileSink:dump did not get it)")) << lines[0];
    EXPECT_TRUE(Has(lines[1], "Could not stop the pipeline within 500 ms: ")) << lines[1];
    EXPECT_TRUE(Has(lines[1], ":filesrc")) << lines[1];
    EXPECT_TRUE(Has(lines[1], " (\"" + fifo + "\") is still")) << lines[1];
    // The writer was closed on its own: what it had is in the file already.
    EXPECT_EQ(FileSize(dir / "quiet.raw"), 4096);

    // The device ends: every stuck call returns and the pipeline is freed.
    device.Reset();
    EXPECT_TRUE(WaitUntil([&] { return PipelineJobsRunning() <= helpersBefore; }, 20s)) << PipelineJobsRunning();
    EXPECT_EQ(FileSize(dir / "quiet.raw"), 4096);
}

TEST_F(BoundedWaitsTest, TheDrainWaitsBeyondItsBoundWhileTheFileStillGrows)
{
    // Pictures queued before a paced muxer: end-of-stream comes behind
    // them, well after the (shortened) bound, and the file is whole.
    TPipelineBoundsForTesting bounds({.stateChange = 5s, .drain = 500ms, .drainCap = 15s, .finish = 3s});
    Load("videotestsrc ! video/x-raw,format=I420,width=64,height=48,framerate=25/1 "
         "! queue name=q max-size-time=2000000000 max-size-buffers=0 max-size-bytes=0 "
         "! identity sync=true ! jpegenc ! matroskamux ! filesink name=dump");
    const std::string path = dir / "queued.mkv";
    ASSERT_EQ(SetFile(path), S_OK);
    ASSERT_TRUE(SUCCEEDED(control->Run()));
    GstElement* queue = gst_bin_get_by_name(GST_BIN(PipelineOf(graph.get())), "q");
    ASSERT_TRUE(queue);
    const auto queued = [queue] {
        guint64 level = 0;
        g_object_get(queue, "current-level-time", &level, nullptr);
        return level;
    };
    EXPECT_TRUE(ProcessEventsUntil([&] { return queued() >= 1500 * GST_MSECOND; }, 20s));
    gst_object_unref(queue);
    RecorderStop();
    EXPECT_TRUE(lines.empty()) << lines.front();
    EXPECT_GT(MediaDurationSeconds(path), 1.5);
}

}  // namespace
