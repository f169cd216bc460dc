// The graph layer never holds the main thread without a bound: a recorder's
// stop right after its start on sources that preroll, a writer or a source
// that blocks on a FIFO, a drain behind a full queue, a failed write.
#include "graph/GraphLoading.h"
#include "platform/com/DirectShow.h"
#include "platform/gst/FilterGraph.h"
#include "platform/gst/GstPipelineGraph.h"
#include "platform/gst/PipelineBounds.h"
#include "platform/gst/PipelineJobs.h"
#include "platform/os/UniqueFd.h"
#include "platform/text/SystemErrorText.h"
#include "platform/text/Utf16.h"
#include "tests/support/GraphFixture.h"
#include "tests/support/GraphHelpers.h"
#include "tests/support/LogLines.h"
#include "tests/support/MainFixture.h"
#include "tests/support/MediaFile.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/Waiting.h"

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

using namespace larkspan::test;

namespace {

using namespace std::chrono_literals;


// True when a thread of this process sleeps in a read from a pipe or FIFO.
bool SomeThreadWaitsInAPipeRead()
{
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        const std::string wchan = ReadFile(task.path() / "wchan");
        if (wchan.find("pipe_read") != std::string::npos)
            return true;
    }
    return false;
}

class BoundedWaitsTest : public GraphFixture {
protected:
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

TEST_F(BoundedWaitsTest, AWriterOnAFifoWithoutAReaderIsLetGoAndTheNextRunRecords)
{
    const std::string fifo = MakeFifo("fifo.ts");
    Load(kLiveTsGraph);
    ASSERT_EQ(SetFile(fifo), S_OK);
    const int helpersBefore = PipelineJobsRunning();
    {
        TPipelineBoundsForTesting bounds({.stateChange = 500ms, .drain = 500ms, .drainCap = 2s, .finish = 500ms});
        const HRESULT run = control->Run();
        ASSERT_TRUE(FAILED(run));
        const std::string text = SystemErrorText(run);
        EXPECT_TRUE(Has(text, "Could not start the pipeline within 500 ms: ")) << text;
        EXPECT_TRUE(Has(text, ":dump (\"" + fifo + "\") is still changing from NULL to READY")) << text;
        EXPECT_TRUE(Has(text, "; the pipeline is let go")) << text;
        EXPECT_EQ(control->Stop(), S_OK);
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
    EXPECT_TRUE(lines.empty()) << lines.front();
}

TEST_F(BoundedWaitsTest, ASourceOnAFifoWithoutAWriterIsLetGoAndFreedWhenOneComes)
{
    TPipelineBoundsForTesting bounds({.stateChange = 500ms, .drain = 500ms, .drainCap = 2s, .finish = 500ms});
    const std::string fifo = MakeFifo("device");
    Load("filesrc location=" + fifo + " ! filesink name=dump");
    const int helpersBefore = PipelineJobsRunning();

    // No writer: opening the device blocks.
    ASSERT_EQ(SetFile(dir / "none.raw"), S_OK);
    const HRESULT run = control->Run();
    ASSERT_TRUE(FAILED(run));
    const std::string text = SystemErrorText(run);
    EXPECT_TRUE(Has(text, "Could not start the pipeline within 500 ms: ")) << text;
    EXPECT_TRUE(Has(text, ":filesrc")) << text;
    EXPECT_TRUE(Has(text, " (\"" + fifo + "\") is still changing from READY to PAUSED")) << text;
    EXPECT_EQ(control->Stop(), S_OK);

    // A writer comes and goes: the source opens, reads the end, and the
    // pipeline it stood in goes to NULL and is freed.
    UniqueFd writer(open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
    ASSERT_TRUE(writer);
    writer.Reset();
    EXPECT_TRUE(WaitUntil([&] { return PipelineJobsRunning() <= helpersBefore; }, 20s));
    EXPECT_TRUE(lines.empty()) << lines.front();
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
