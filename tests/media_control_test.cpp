// Recording with real live pipelines into real files: Run, Pause and Stop,
// the drain that completes a file, errors from the pipeline, byte counts.
#include "graph/GraphLoading.h"
#include "platform/com/DirectShow.h"
#include "platform/gst/FilterGraph.h"
#include "platform/gst/GstPipelineGraph.h"
#include "platform/text/SystemErrorText.h"
#include "platform/text/Utf16.h"
#include "tests/support/GraphHelpers.h"
#include "tests/support/MainFixture.h"
#include "tests/support/MediaFile.h"
#include "tests/support/ServerProcess.h"

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <chrono>

using namespace larkspan::test;

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class MediaControlTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetGraphLog([this](const std::string& line) { lines.push_back(line); }, [this] { return warningsWanted; });
    }
    void TearDown() override
    {
        control.Release();
        dump.Release();
        graph.Release();
        SetGraphLog(nullptr, nullptr);
    }

    void Load(const std::string& description)
    {
        graph = GraphFromDescription(description);
        ASSERT_TRUE(graph) << description;
        ASSERT_EQ(graph.As(control), S_OK);
        ASSERT_TRUE(FindDumpFilterIn(graph.get(), dump, [](const std::string&) {}));
    }

    HRESULT SetFile(const std::string& path)
    {
        ComPtr<IFileSinkFilter> sink;
        if (HRESULT hr = dump.As(sink); FAILED(hr))
            return hr;
        return sink->SetFileName(TextToUtf16(path).c_str(), nullptr);
    }

    std::int64_t ByteCount()
    {
        ComPtr<IDumpByteCount> count;
        std::int64_t bytes = -1;
        if (FAILED(dump.As(count)) || FAILED(count->GetByteCount(&bytes)))
            return -1;
        return bytes;
    }

    OAFilterState State()
    {
        OAFilterState state = -1;
        EXPECT_TRUE(SUCCEEDED(control->GetState(0, &state)));
        return state;
    }

    // Records for about `length` once data flows; the time from Run to Stop.
    double RecordFor(std::chrono::milliseconds length, bool pauseBeforeStop)
    {
        const auto start = Clock::now();
        const HRESULT run = control->Run();
        EXPECT_TRUE(run == S_OK || run == S_FALSE) << SystemErrorText(run);
        EXPECT_TRUE(ProcessEventsUntil([&] { return ByteCount() > 0; }, 20s)) << "nothing was recorded";
        ProcessEventsUntil([&] { return Clock::now() - start >= length; }, 20s);
        if (pauseBeforeStop) {
            EXPECT_TRUE(SUCCEEDED(control->Pause()));
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        EXPECT_EQ(control->Stop(), S_OK);
        return seconds;
    }

    TempDir dir;
    ComPtr<IGraphBuilder> graph;
    ComPtr<IMediaControl> control;
    ComPtr<IBaseFilter> dump;
    std::vector<std::string> lines;
    bool warningsWanted = false;
};

TEST_F(MediaControlTest, StopDrainsTheRecordingIntoACompleteFile)
{
    // The recorder pauses before it stops: a paused live pipeline must
    // still be drained.
    for (bool pauseBeforeStop : {false, true}) {
        Load(kLiveMkvGraph);
        const std::string path = dir / (pauseBeforeStop ? "paused.mkv" : "running.mkv");
        ASSERT_EQ(SetFile(path), S_OK);
        const double recorded = RecordFor(2s, pauseBeforeStop);

        // Matroska has its duration only when the muxer saw end-of-stream.
        const double duration = MediaDurationSeconds(path);
        ASSERT_GT(duration, 0) << (pauseBeforeStop ? "paused" : "running");
        EXPECT_NEAR(duration, recorded, 1.0);
        EXPECT_EQ(State(), State_Stopped);
        EXPECT_TRUE(lines.empty()) << lines.front();
    }
}

TEST_F(MediaControlTest, ByteCountEqualsTheFileSizeAfterStop)
{
    // Matroska goes back to the start to finish its header: the count is
    // still the length of the file.
    for (const std::string& description : {kLiveMkvGraph, kLiveTsGraph}) {
        Load(description);
        const std::string path = dir / "count";
        ASSERT_EQ(SetFile(path), S_OK);
        RecordFor(1500ms, false);
        EXPECT_GT(SizeOfFile(path), 0);
        EXPECT_EQ(ByteCount(), SizeOfFile(path)) << description;
    }
}

TEST_F(MediaControlTest, ByteCountNeverGoesBackWhileTheWriterFlushes)
{
    // The writer flushes its write buffer on the streaming thread while the
    // count is asked for on this one. A fast source makes many flushes; the
    // bytes themselves go nowhere.
    Load("videotestsrc num-buffers=100000 ! video/x-raw,format=GRAY8,width=64,height=64,framerate=25/1 "
         "! filesink name=dump");
    ASSERT_EQ(SetFile("/dev/null"), S_OK);
    const HRESULT run = control->Run();
    ASSERT_TRUE(run == S_OK || run == S_FALSE) << SystemErrorText(run);
    std::int64_t highest = 0;
    long answers = 0;
    std::vector<std::pair<std::int64_t, std::int64_t>> backwards;
    const auto end = Clock::now() + 3s;
    while (Clock::now() < end && highest < 100000LL * 4096) {
        const std::int64_t bytes = ByteCount();
        if (bytes < highest)
            backwards.emplace_back(highest, bytes);
        highest = std::max(highest, bytes);
        ++answers;
    }
    EXPECT_EQ(control->Stop(), S_OK);
    EXPECT_GT(highest, 64 * 65536) << "too few flushes to tell";
    ASSERT_TRUE(backwards.empty()) << backwards.size() << " of " << answers << " answers were below an earlier one, "
                                   << "e.g. " << backwards.front().second << " after " << backwards.front().first;
}

TEST_F(MediaControlTest, RestartingWritesANewCompleteFileCountedFromZero)
{
    Load(kLiveMkvGraph);
    const std::string first = dir / "first.mkv", second = dir / "second.mkv";
    ASSERT_EQ(SetFile(first), S_OK);
    RecordFor(2s, true);
    const auto firstSize = SizeOfFile(first);

    ASSERT_EQ(SetFile(second), S_OK);
    RecordFor(1500ms, true);

    EXPECT_EQ(SizeOfFile(first), firstSize);
    EXPECT_EQ(ByteCount(), SizeOfFile(second));
    EXPECT_GT(MediaDurationSeconds(first), 0);
    EXPECT_GT(MediaDurationSeconds(second), 0);
}

TEST_F(MediaControlTest, AnUnopenableLocationMakesRunFailWithTheReason)
{
    Load(kLiveMkvGraph);
    WriteFile(dir / "plain", "not a directory");
    const std::string path = dir / "plain/x.mkv";
    ASSERT_EQ(SetFile(path), S_OK);

    const HRESULT run = control->Run();
    ASSERT_TRUE(FAILED(run));
    const std::string text = SystemErrorText(run);
    EXPECT_TRUE(Has(text, "Could not open file")) << text;
    EXPECT_TRUE(Has(text, path)) << text;
    EXPECT_TRUE(Has(text, "Not a directory")) << text;
    EXPECT_EQ(State(), State_Stopped);
    EXPECT_EQ(control->Stop(), S_OK);
    // Run's code carries the error; the log gets it from the caller.
    EXPECT_TRUE(lines.empty()) << lines.front();
    // The graph can be pointed elsewhere at once.
    EXPECT_EQ(SetFile(dir / "good.mkv"), S_OK);
}

TEST_F(MediaControlTest, AnErrorWhileRecordingIsLoggedAndStopsTheGraph)
{
    Load(kLiveMkvGraph);
    ASSERT_EQ(SetFile("/dev/full"), S_OK);  // every write fails: the disk is full
    const HRESULT run = control->Run();
    ASSERT_TRUE(SUCCEEDED(run)) << SystemErrorText(run);

    ASSERT_TRUE(ProcessEventsUntil([&] { return !lines.empty(); }, 20s));
    EXPECT_TRUE(Has(lines[0], "Pipeline error from dump: ")) << lines[0];
    EXPECT_TRUE(Has(lines[0], "No space left")) << lines[0];
    EXPECT_EQ(State(), State_Stopped);
    GstState state = GST_STATE_VOID_PENDING;
    gst_element_get_state(PipelineOf(graph.get()), &state, nullptr, 0);
    EXPECT_EQ(state, GST_STATE_NULL);

    // The recorder's stop: nothing is waited for, nothing more is logged.
    EXPECT_EQ(control->Pause(), S_OK);
    EXPECT_EQ(control->Stop(), S_OK);
    EXPECT_EQ(lines.size(), 1u);

    // The next start begins afresh.
    const std::string path = dir / "after.mkv";
    ASSERT_EQ(SetFile(path), S_OK);
    RecordFor(1500ms, true);
    EXPECT_GT(MediaDurationSeconds(path), 0);
    EXPECT_EQ(lines.size(), 1u);
}

TEST_F(MediaControlTest, AnErrorDuringTheDrainEndsTheWaitAtOnce)
{
    // The writer keeps what it has in a buffer: on /dev/full the write that
    // fails may well be the one that end-of-stream forces.
    Load(kLiveMkvGraph);
    ASSERT_EQ(SetFile("/dev/full"), S_OK);
    ASSERT_TRUE(SUCCEEDED(control->Run()));
    ASSERT_TRUE(ProcessEventsUntil([&] { return ByteCount() > 0; }, 20s));
    ASSERT_EQ(control->Stop(), S_OK);
    ASSERT_EQ(lines.size(), 1u) << lines.back();
    EXPECT_TRUE(Has(lines[0], "Pipeline error from dump: ")) << lines[0];
    EXPECT_TRUE(Has(lines[0], "No space left")) << lines[0];
}

void Post(GstElement* element, GstMessage* (*make)(GstObject*, GError*, const gchar*), const char* text)
{
    GError* error = g_error_new_literal(GST_STREAM_ERROR, GST_STREAM_ERROR_FAILED, text);
    gst_element_post_message(element, make(GST_OBJECT(element), error, "where.c(1): here (): /dump:\nwhy it happened"));
    g_error_free(error);
}

TEST_F(MediaControlTest, BusMessagesAreLoggedWithTheElementsName)
{
    Load(kLiveMkvGraph);
    ASSERT_EQ(SetFile(dir / "messages.mkv"), S_OK);
    ASSERT_TRUE(SUCCEEDED(control->Run()));
    GstElement* pipeline = PipelineOf(graph.get());
    GstElement* element = gst_bin_get_by_name(GST_BIN(pipeline), "dump");
    GstBus* bus = gst_element_get_bus(pipeline);

    Post(element, gst_message_new_warning, "unwanted warning");
    ProcessEventsUntil([&] { return !gst_bus_have_pending(bus); }, 20s);
    warningsWanted = true;
    Post(element, gst_message_new_warning, "wanted warning");
    ASSERT_TRUE(ProcessEventsUntil([&] { return !lines.empty(); }, 20s));
    EXPECT_EQ(lines, std::vector<std::string>{"Pipeline warning from dump: wanted warning (why it happened)"});
    EXPECT_EQ(State(), State_Running);

    Post(element, gst_message_new_error, "device gone");
    ASSERT_TRUE(ProcessEventsUntil([&] { return lines.size() == 2; }, 20s));
    EXPECT_EQ(lines[1], "Pipeline error from dump: device gone (why it happened)");
    EXPECT_EQ(State(), State_Stopped);
    EXPECT_EQ(control->Stop(), S_OK);

    gst_object_unref(bus);
    gst_object_unref(element);
}

TEST_F(MediaControlTest, StatesFollowRunPauseAndStop)
{
    Load(kLiveMkvGraph);
    ASSERT_EQ(SetFile(dir / "states.mkv"), S_OK);
    EXPECT_EQ(State(), State_Stopped);
    EXPECT_EQ(control->Stop(), S_OK);  // stopping a stopped graph does nothing
    ASSERT_TRUE(SUCCEEDED(control->Run()));
    OAFilterState state = -1;
    EXPECT_EQ(control->GetState(10000, &state), S_OK);
    EXPECT_EQ(state, State_Running);
    ASSERT_TRUE(SUCCEEDED(control->Pause()));
    EXPECT_EQ(State(), State_Paused);
    EXPECT_EQ(control->Stop(), S_OK);
    EXPECT_EQ(State(), State_Stopped);
    EXPECT_EQ(control->GetState(0, nullptr), E_POINTER);
    EXPECT_TRUE(lines.empty());
}

TEST_F(MediaControlTest, AStopThatCannotDrainGivesUpAndSaysWhy)
{
    // A live source that never delivers: the pipeline never plays.
    Load("appsrc is-live=true format=time caps=video/x-raw,format=I420,width=16,height=16,framerate=25/1 ! "
         "jpegenc ! matroskamux ! filesink name=dump");
    ASSERT_EQ(SetFile(dir / "never.mkv"), S_OK);
    ASSERT_TRUE(SUCCEEDED(control->Run()));
    EXPECT_EQ(control->Stop(), S_OK);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(Has(lines[0], "Stopped without end-of-stream")) << lines[0];
    GstState state = GST_STATE_VOID_PENDING;
    gst_element_get_state(PipelineOf(graph.get()), &state, nullptr, 0);
    EXPECT_EQ(state, GST_STATE_NULL);
}

}  // namespace
