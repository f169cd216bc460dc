// SPDX-License-Identifier: GPL-2.0-or-later
// Recording with real live pipelines into real files: Run, Pause and Stop,
// the drain that completes a file, errors from the pipeline, byte counts.
#include "graph/GraphLoading.h"
#include "platform/com/DirectShow.h"
#include "platform/gst/BinWalk.h"
#include "platform/filtergraph/FilterGraph.h"
#include "platform/filtergraph/GstPipelineGraph.h"
#include "platform/gst/GstRef.h"
#include "platform/text/SystemErrorText.h"
#include "platform/text/Utf16.h"
#include "tests/support/GraphFixture.h"
#include "tests/support/GraphHelpers.h"
#include "tests/support/LogLines.h"
#include "tests/support/MainFixture.h"
#include "tests/support/MediaFile.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TestKind.h"
#include "tests/support/Waiting.h"

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <chrono>

using namespace larkspan::test;

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;


class MediaControlTest : public GraphFixture {
protected:
    // Every graph here has a file writer.
    void Load(const std::string& description)
    {
        GraphFixture::Load(description);
        ASSERT_TRUE(dump) << description;
    }

    OAFilterState State()
    {
        OAFilterState state = -1;
        EXPECT_TRUE(SUCCEEDED(control->GetState(0, &state)));
        return state;
    }

    // Records for `length` once data flows; the clock around the take.
    TakeSpan RecordFor(std::chrono::milliseconds length, bool pauseBeforeStop)
    {
        const auto start = Clock::now();
        const HRESULT run = control->Run();
        EXPECT_TRUE(run == S_OK || run == S_FALSE) << SystemErrorText(run);
        EXPECT_TRUE(ProcessEventsUntil([&] { return ByteCount() > 0; }, 20s)) << "nothing was recorded";
        const auto flowing = Clock::now();
        ProcessEventsUntil([&] { return Clock::now() - flowing >= length; }, 20s);
        const double atLeast = SecondsSince(flowing);
        if (pauseBeforeStop) {
            EXPECT_TRUE(SUCCEEDED(control->Pause()));
        }
        EXPECT_EQ(control->Stop(), S_OK);
        return {atLeast, SecondsSince(start)};
    }

};

TEST_KIND(MediaControlTest, unit, threads, split);
TEST_F(MediaControlTest, StopDrainsTheRecordingIntoACompleteFile)
{
    // The recorder pauses before it stops: a paused live pipeline must
    // still be drained.
    for (bool pauseBeforeStop : {false, true}) {
        Load(kLiveMkvGraph);
        const std::string path = dir / (pauseBeforeStop ? "paused.mkv" : "running.mkv");
        ASSERT_EQ(SetFile(path), S_OK);
        const TakeSpan recorded = RecordFor(2s, pauseBeforeStop);

        // Matroska has its duration only when the muxer saw end-of-stream.
        const double duration = MediaDurationSeconds(path);
        ASSERT_GT(duration, 0) << (pauseBeforeStop ? "paused" : "running");
        EXPECT_TRUE(DurationWithin(duration, recorded, 1.0));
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
        EXPECT_GT(FileSize(path), 0);
        EXPECT_EQ(ByteCount(), FileSize(path)) << description;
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
    const auto firstSize = FileSize(first);

    ASSERT_EQ(SetFile(second), S_OK);
    RecordFor(1500ms, true);

    EXPECT_EQ(FileSize(first), firstSize);
    EXPECT_EQ(ByteCount(), FileSize(second));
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
    EXPECT_TRUE(Has(lines[0], "Pipeline error from /GstPipeline:")) << lines[0];
    EXPECT_TRUE(Has(lines[0], "/GstFileSink:dump: ")) << lines[0];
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
    EXPECT_TRUE(Has(lines[0], "Pipeline error from /GstPipeline:")) << lines[0];
    EXPECT_TRUE(Has(lines[0], "/GstFileSink:dump: ")) << lines[0];
    EXPECT_TRUE(Has(lines[0], "No space left")) << lines[0];
}

void Post(GstElement* element, GstMessage* (*make)(GstObject*, GError*, const gchar*), const char* text)
{
    GError* error = g_error_new_literal(GST_STREAM_ERROR, GST_STREAM_ERROR_FAILED, text);
    gst_element_post_message(element, make(GST_OBJECT(element), error, "where.c(1): here (): /dump:\nwhy it happened"));
    g_error_free(error);
}

TEST_F(MediaControlTest, BusMessagesAreLoggedWithTheElementsPath)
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
    EXPECT_EQ(lines,
              std::vector<std::string>{"Pipeline warning from " + ElementPath(element) + ": wanted warning (why it happened)"});
    EXPECT_EQ(State(), State_Running);

    Post(element, gst_message_new_error, "device gone");
    ASSERT_TRUE(ProcessEventsUntil([&] { return lines.size() == 2; }, 20s));
    EXPECT_EQ(lines[1], "Pipeline error from " + ElementPath(element) + ": device gone (why it happened)");
    EXPECT_EQ(State(), State_Stopped);
    EXPECT_EQ(control->Stop(), S_OK);

    gst_object_unref(bus);
    gst_object_unref(element);
}

TEST_F(MediaControlTest, AnErrorOfAnElementWhoseNameHoldsALineBreakKeepsItsReason)
{
    std::string description = kLiveMkvGraph;
    description.replace(description.find("filesink"), 8, "identity name=\"odd\r\nname\" ! filesink");
    Load(description);
    ASSERT_EQ(SetFile(dir / "odd.mkv"), S_OK);
    ASSERT_TRUE(SUCCEEDED(control->Run()));
    GstElement* element = gst_bin_get_by_name(GST_BIN(PipelineOf(graph.get())), "odd\r\nname");
    ASSERT_TRUE(element);
    const std::string path = ElementPath(element);
    GError* error = g_error_new_literal(GST_STREAM_ERROR, GST_STREAM_ERROR_FAILED, "it broke");
    gst_element_post_message(
        element, gst_message_new_error(GST_OBJECT(element), error, ("where.c(1): here (): " + path + ":\nwhy").c_str()));
    g_error_free(error);
    gst_object_unref(element);
    ASSERT_TRUE(ProcessEventsUntil([&] { return !lines.empty(); }, 20s));
    EXPECT_EQ(lines[0], "Pipeline error from " + path + ": it broke (why)");
    EXPECT_EQ(control->Stop(), S_OK);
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

TEST_F(MediaControlTest, AStopRightAfterAPauseDrainsWhileTheSinkWaitsToPlay)
{
    // Paused, the writer holds the stream back until the pipeline plays
    // again; end-of-stream must not wait for that while it stands in the
    // way of it. A slow, cheap source leaves the writer waiting most often.
    Load("videotestsrc is-live=true ! video/x-raw,width=16,height=16,framerate=5/1 ! filesink name=dump");
    for (int round = 0; round < 5; ++round) {
        const std::string path = dir / ("round" + std::to_string(round) + ".raw");
        ASSERT_EQ(SetFile(path), S_OK);
        RecordFor(500ms, true);
        EXPECT_EQ(ByteCount(), FileSize(path));
    }
    EXPECT_TRUE(lines.empty()) << lines.front();
}

TEST_F(MediaControlTest, AStopOfALiveSourceThatNeverDeliveredStillDrains)
{
    // The pipeline never plays (a live source cannot preroll): end-of-stream
    // goes in without waiting for it, and the muxer finishes its file.
    Load("appsrc is-live=true format=time caps=video/x-raw,format=I420,width=16,height=16,framerate=25/1 ! "
         "jpegenc ! matroskamux ! filesink name=dump");
    ASSERT_EQ(SetFile(dir / "never.mkv"), S_OK);
    ASSERT_TRUE(SUCCEEDED(control->Run()));
    EXPECT_TRUE(SUCCEEDED(control->Pause()));
    const auto start = Clock::now();
    EXPECT_EQ(control->Stop(), S_OK);
    EXPECT_LT(Clock::now() - start, 5s) << "the stop waited for the bound";
    EXPECT_TRUE(lines.empty()) << lines.front();
    EXPECT_GT(ByteCount(), 0) << "the muxer wrote nothing";
    GstState state = GST_STATE_VOID_PENDING;
    gst_element_get_state(PipelineOf(graph.get()), &state, nullptr, 0);
    EXPECT_EQ(state, GST_STATE_NULL);
}

TEST_F(MediaControlTest, AStopThatCannotDrainGivesUpAndSaysWhy)
{
    Load(kLiveMkvGraph);
    ASSERT_EQ(SetFile(dir / "stuck.mkv"), S_OK);
    ASSERT_TRUE(SUCCEEDED(control->Run()));
    ASSERT_TRUE(ProcessEventsUntil([&] { return ByteCount() > 0; }, 20s));
    // The writer never sees end-of-stream.
    GstElement* writer = gst_bin_get_by_name(GST_BIN(PipelineOf(graph.get())), "dump");
    GstPad* pad = gst_element_get_static_pad(writer, "sink");
    gst_pad_add_probe(
        pad, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM,
        [](GstPad*, GstPadProbeInfo* info, gpointer) noexcept {
            return GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info)) == GST_EVENT_EOS ? GST_PAD_PROBE_DROP
                                                                                   : GST_PAD_PROBE_OK;
        },
        nullptr, nullptr);
    gst_object_unref(pad);
    gst_object_unref(writer);
    EXPECT_EQ(control->Stop(), S_OK);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(Has(lines[0], "Stopped without end-of-stream: none came within 5 s")) << lines[0];
    GstState state = GST_STATE_VOID_PENDING;
    gst_element_get_state(PipelineOf(graph.get()), &state, nullptr, 0);
    EXPECT_EQ(state, GST_STATE_NULL);
}

// Pads that appear at run time are linked by a pipeline once only: a graph
// loaded once must still record on every run.
TEST_F(MediaControlTest, EveryRunLinksPadsThatAppearAtRunTime)
{
    Load("videotestsrc is-live=true ! video/x-raw,format=I420,width=160,height=120,framerate=25/1 ! openh264enc "
         "! mpegtsmux ! tsdemux name=demux ! h264parse ! matroskamux ! filesink name=dump");
    const std::vector<std::string> names = FilterNames(graph.get());
    GstElement* previous = nullptr;
    for (const char* name : {"one.mkv", "two.mkv", "three.mkv"}) {
        const std::string path = dir / name;
        // The dump filter found at load is the one the recorder keeps.
        ASSERT_EQ(SetFile(path), S_OK) << name;
        const TakeSpan recorded = RecordFor(1500ms, true);
        EXPECT_NE(PipelineOf(graph.get()), previous) << name << " ran on a spent pipeline";
        previous = PipelineOf(graph.get());
        const double duration = MediaDurationSeconds(path);
        EXPECT_TRUE(DurationWithin(duration, recorded, 1.0)) << name;
        EXPECT_EQ(ByteCount(), FileSize(path)) << name;
        EXPECT_EQ(FilterNames(graph.get()), names);
    }
    EXPECT_TRUE(lines.empty()) << lines.front();
}

TEST_F(MediaControlTest, AFilterKeptAcrossRunsReachesTheRunningPipeline)
{
    Load(kLiveTsGraph);
    ASSERT_EQ(SetFile(dir / "first.ts"), S_OK);
    RecordFor(1s, false);
    const std::int64_t firstCount = ByteCount();
    // Set between runs, on the spent pipeline's writer: carried to the next.
    ASSERT_EQ(SetFile(dir / "second.ts"), S_OK);
    EXPECT_EQ(ByteCount(), 0);
    ASSERT_TRUE(SUCCEEDED(control->Run()));
    ASSERT_TRUE(ProcessEventsUntil([&] { return ByteCount() > 0; }, 20s));
    GstElement* writer = gst_bin_get_by_name(GST_BIN(PipelineOf(graph.get())), "dump");
    gchar* location = nullptr;
    g_object_get(writer, "location", &location, nullptr);
    EXPECT_STREQ(location, (dir / "second.ts").c_str());
    g_free(location);
    gst_object_unref(writer);
    // The writer holds its file now: a new name waits for the stop.
    EXPECT_EQ(SetFile(dir / "third.ts"), VFW_E_WRONG_STATE);
    EXPECT_EQ(control->Stop(), S_OK);
    EXPECT_EQ(ByteCount(), FileSize(dir / "second.ts"));
    EXPECT_EQ(FileSize(dir / "first.ts"), firstCount);
}

// A flush-start that reaches a writer just after it got to NULL (the
// sources are flushed from a helper on the way there) makes it lose its
// state at NULL, as a flushed sink does: it still says NULL is pending. The
// recorder's next START names a new file on it all the same.
TEST_F(MediaControlTest, AWriterFlushedAsItStoppedStillTakesTheNextFile)
{
    Load(kLiveTsGraph);
    ASSERT_EQ(SetFile(dir / "first.ts"), S_OK);
    // The writer of the run that stops, kept past its stop.
    const auto writer =
        GstRef<GstElement>::Adopt(gst_bin_get_by_name(GST_BIN(PipelineOf(graph.get())), "dump"));
    ASSERT_TRUE(writer);
    RecordFor(500ms, true);
    gst_element_lost_state(writer.get());
    GstState state = GST_STATE_VOID_PENDING, pending = GST_STATE_VOID_PENDING;
    EXPECT_EQ(gst_element_get_state(writer.get(), &state, &pending, 0), GST_STATE_CHANGE_ASYNC);
    EXPECT_EQ(state, GST_STATE_NULL);
    EXPECT_EQ(pending, GST_STATE_NULL);

    ASSERT_EQ(SetFile(dir / "second.ts"), S_OK);
    RecordFor(500ms, true);
    EXPECT_GT(FileSize(dir / "second.ts"), 0);
    EXPECT_EQ(ByteCount(), FileSize(dir / "second.ts"));
}

TEST_F(MediaControlTest, AnErrorUpstreamFinishesTheFileBeforeTheGraphStops)
{
    // A source that fails: what came before is finished with end-of-stream,
    // so Matroska gets its duration; then the graph counts as stopped.
    Load("videotestsrc name=camera is-live=true ! video/x-raw,format=I420,width=160,height=120,framerate=25/1 "
         "! openh264enc ! h264parse ! matroskamux ! filesink name=dump");
    const std::string path = dir / "failed.mkv";
    ASSERT_EQ(SetFile(path), S_OK);
    const auto start = Clock::now();
    ASSERT_TRUE(SUCCEEDED(control->Run()));
    ASSERT_TRUE(ProcessEventsUntil([&] { return ByteCount() > 0; }, 20s));
    const auto flowing = Clock::now();
    ProcessEventsUntil([&] { return Clock::now() - flowing >= 1500ms; }, 20s);
    GstElement* source = gst_bin_get_by_name(GST_BIN(PipelineOf(graph.get())), "camera");
    ASSERT_TRUE(source);
    const std::string sourcePath = ElementPath(source);
    Post(source, gst_message_new_error, "device gone");
    const double atLeast = SecondsSince(flowing);
    gst_object_unref(source);
    ASSERT_TRUE(ProcessEventsUntil([&] { return !lines.empty(); }, 20s));
    const TakeSpan recorded{atLeast, SecondsSince(start)};
    EXPECT_EQ(lines, std::vector<std::string>{"Pipeline error from " + sourcePath + ": device gone (why it happened)"});
    EXPECT_EQ(State(), State_Stopped);
    GstState state = GST_STATE_VOID_PENDING;
    gst_element_get_state(PipelineOf(graph.get()), &state, nullptr, 0);
    EXPECT_EQ(state, GST_STATE_NULL);
    EXPECT_TRUE(DurationWithin(MediaDurationSeconds(path), recorded, 1.0));
    EXPECT_EQ(ByteCount(), FileSize(path));

    // The recorder's stop does nothing more; the next run records.
    EXPECT_EQ(control->Pause(), S_OK);
    EXPECT_EQ(control->Stop(), S_OK);
    ASSERT_EQ(SetFile(dir / "after.mkv"), S_OK);
    RecordFor(1s, true);
    EXPECT_GT(MediaDurationSeconds(dir / "after.mkv"), 0);
    EXPECT_EQ(lines.size(), 1u);
}

}  // namespace
