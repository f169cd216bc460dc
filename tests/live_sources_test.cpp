// SPDX-License-Identifier: GPL-2.0-or-later
// Recording from network tuners as users' graphs read them: a live MPEG-TS
// over UDP or HTTP, passed through or through demuxers, decoders and muxers
// whose pads appear at run time, with the default settings (the graph is
// loaded once and run again for every START and SWITCH). And the faults of
// such sources: one that stalls, one that resets its connection.
#include "tests/support/GraphFile.h"
#include "tests/support/LiveTsSource.h"
#include "tests/support/MediaFile.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TestKind.h"
#include "tests/support/Waiting.h"

#include <gtest/gtest.h>

#include <thread>

using namespace larkspan::test;

namespace {

using Clock = std::chrono::steady_clock;


// The server recording from the live source through `tail`.
struct LiveTuner {
    // graphMore: further [Graph] settings.
    LiveTuner(bool http, const std::string& tail, const std::string& graphMore = {})
        : server(GraphIni(files, (http ? source.HttpSourceDescription() : source.UdpSourceDescription()) + " ! " + tail,
                     graphMore)),
          client(server.Port())
    {
    }

    std::int64_t Size() { return std::stoll(client.Command("GET_SIZE")); }

    // Waits until the recording has reached `bytes` by the server's count.
    bool WaitForSize(std::int64_t bytes)
    {
        const auto deadline = Clock::now() + std::chrono::seconds(30);
        while (Size() < bytes) {
            if (Clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return true;
    }

    TLiveTsSource source;
    TempDir files;
    TempDir out;
    ServerProcess server;
    Client client;
};

// One recorded file: the time from the reply of the command that began it to
// the command that ended it, and GET_SIZE just before that command.
struct Take {
    std::string file;
    Clock::time_point asked;  // its START or SWITCH sent
    Clock::time_point begun;  // and answered
    TakeSpan span;
    std::int64_t sizeBeforeEnd = 0;
};

struct ShapeCase {
    const char* name;
    bool http;
    std::string tail;  // after the source
    std::string extension;
};

void PrintTo(const ShapeCase& c, std::ostream* out)
{
    *out << c.name;
}

const ShapeCase kShapes[] = {
    {"TsAsReceivedOverUdp", false, "queue ! filesink name=dump", ".ts"},
    {"TsAsReceivedOverHttp", true, "queue ! filesink name=dump", ".ts"},
    {"TsdemuxIntoMatroskaOverHttp", true, "tsdemux ! h264parse ! matroskamux ! filesink name=dump", ".mkv"},
    {"TsdemuxIntoMpegTsOverUdp", false, "tsdemux ! h264parse ! mpegtsmux ! filesink name=dump", ".ts"},
    {"DecodebinReencodedIntoMatroskaOverHttp", true,
     "decodebin ! videoconvert ! openh264enc ! h264parse ! matroskamux ! filesink name=dump", ".mkv"},
};

class SourceShapes : public ::testing::TestWithParam<ShapeCase> {};

TEST_KIND(SourceShapes, system);
TEST_P(SourceShapes, EveryStartAndSwitchRecordsAsTheFirstDid)
{
    const ShapeCase& tc = GetParam();
    LiveTuner t(tc.http, tc.tail);
    std::vector<Take> takes;
    // The take going on has ended: its STOP or SWITCH was answered.
    auto ended = [&] {
        if (!takes.empty() && takes.back().span.atMost == 0)
            takes.back().span.atMost = SecondsSince(takes.back().asked);
    };
    // A START or SWITCH into a new file.
    auto begin = [&](const std::string& name, bool isSwitch) {
        const std::string file = t.out / (name + tc.extension);
        const std::string command = isSwitch ? "SWITCH 7|" + file : Start(file);
        const auto asked = Clock::now();
        ASSERT_EQ(t.client.Command(command, std::chrono::seconds(60)), "OK") << command << "\n" << t.server.Log();
        ended();
        takes.push_back({file, asked, Clock::now(), {}, 0});
    };
    // A couple of seconds in, GET_SIZE as a scheduler asks before it ends the file.
    auto recorded = [&] {
        ASSERT_TRUE(t.WaitForSize(kTakeBytes)) << takes.back().file << " stays at " << t.Size() << "\n"
                                               << t.server.Log();
        takes.back().sizeBeforeEnd = t.Size();
        takes.back().span.atLeast = SecondsSince(takes.back().begun);
    };
    auto stop = [&] {
        ASSERT_EQ(t.client.Command("STOP", std::chrono::seconds(60)), "OK");
        ended();
    };

    // START, STOP, START, STOP, then START, SWITCH, STOP.
    struct Step {
        const char* name;
        bool isSwitch;
        bool stopAfter;
    };
    for (const Step& step : {Step{"a", false, true}, Step{"b", false, true}, Step{"c", false, false},
                             Step{"d", true, true}}) {
        begin(step.name, step.isSwitch);
        if (!HasFatalFailure())
            recorded();
        if (!HasFatalFailure() && step.stopAfter)
            stop();
        if (HasFatalFailure())
            return;
    }

    ASSERT_EQ(takes.size(), 4u);
    for (const Take& take : takes) {
        const std::int64_t size = FileSize(take.file);
        EXPECT_GT(size, 0) << take.file;
        const ProbedMedia media = ProbeMedia(take.file);
        EXPECT_TRUE(media.video) << take.file;
        EXPECT_TRUE(DurationWithin(media.duration, take.span)) << take.file;
        EXPECT_LE(take.sizeBeforeEnd, size) << take.file;
        EXPECT_GE(take.sizeBeforeEnd, size * 3 / 4) << take.file << " is " << size << " bytes";
    }
    const std::string log = t.server.Log();
    EXPECT_EQ(log.find("Pipeline error"), std::string::npos) << log;
    EXPECT_EQ(log.find("without end-of-stream"), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(LiveSources, SourceShapes, ::testing::ValuesIn(kShapes),
                         [](const auto& info) { return std::string(info.param.name); });

// Matroska lacks its duration unless the muxer sees end-of-stream; an
// encoder on the way makes end-of-stream take its time to get there.
struct MatroskaCase {
    const char* name;
    std::string tail;
};

void PrintTo(const MatroskaCase& c, std::ostream* out)
{
    *out << c.name;
}

const MatroskaCase kIntoMatroska[] = {
    {"Tsdemux", "tsdemux ! h264parse ! matroskamux ! filesink name=dump"},
    {"DecodebinReencoded", "decodebin ! videoconvert ! openh264enc ! h264parse ! matroskamux ! filesink name=dump"},
};

class LiveSourceFaults : public ::testing::TestWithParam<MatroskaCase> {};

TEST_KIND(LiveSourceFaults, system);
TEST_P(LiveSourceFaults, AStalledSourceStopsIntoAPlayableFile)
{
    LiveTuner t(true, GetParam().tail);
    const std::string file = t.out / "stalled.mkv";
    ASSERT_EQ(t.client.Command(Start(file), std::chrono::seconds(60)), "OK");
    const auto begun = Clock::now();
    ASSERT_TRUE(t.WaitForSize(kTakeBytes)) << t.server.Log();
    t.source.Stall();
    const double beforeStall = SecondsSince(begun);
    // The recording has stopped growing: the pipeline waits for data.
    std::int64_t last = -1;
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    for (std::int64_t now = t.Size(); now != last && Clock::now() < deadline; now = t.Size()) {
        last = now;
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }

    ASSERT_EQ(t.client.Command("STOP", std::chrono::seconds(60)), "OK");
    const std::string log = t.server.Log();
    EXPECT_EQ(log.find("without end-of-stream"), std::string::npos) << log;
    const ProbedMedia media = ProbeMedia(file);
    EXPECT_TRUE(media.video);
    EXPECT_NEAR(media.duration, beforeStall, kDurationSlack);
    EXPECT_GT(MediaDurationSeconds(file), 0);

    // The source comes back: the next START records.
    t.source.Resume();
    ASSERT_EQ(t.client.Command(Start(t.out / "after.mkv"), std::chrono::seconds(60)), "OK");
    ASSERT_TRUE(t.WaitForSize(kTakeBytes)) << t.server.Log();
    ASSERT_EQ(t.client.Command("STOP", std::chrono::seconds(60)), "OK");
    EXPECT_GT(ProbeMedia(t.out / "after.mkv").duration, 0);
}

// With resuming off, the recording ends at the reset (SourceResume tests
// what it does on).
TEST_P(LiveSourceFaults, ASourceResetMidRecordingLeavesAPlayableFile)
{
    LiveTuner t(true, GetParam().tail, "ResumeAfterSourceError=0\n");
    const std::string file = t.out / "reset.mkv";
    ASSERT_EQ(t.client.Command(Start(file), std::chrono::seconds(60)), "OK");
    const auto begun = Clock::now();
    ASSERT_TRUE(t.WaitForSize(kTakeBytes)) << t.server.Log();
    t.source.Reset();
    const double beforeReset = SecondsSince(begun);
    ASSERT_TRUE(t.server.WaitForLog("Pipeline error from ", std::chrono::seconds(60))) << t.server.Log();
    EXPECT_EQ(t.client.Command("NOOP", std::chrono::seconds(60)), "OK");

    // What came before the reset is a complete file, finished by the server
    // itself: no STOP has come.
    const ProbedMedia media = ProbeMedia(file);
    EXPECT_TRUE(media.video);
    EXPECT_NEAR(media.duration, beforeReset, kDurationSlack);
    EXPECT_GT(MediaDurationSeconds(file), 0);
    const std::int64_t size = FileSize(file);
    EXPECT_EQ(t.Size(), size);

    // The scheduler stops; the source comes back; the next START records.
    ASSERT_EQ(t.client.Command("STOP", std::chrono::seconds(60)), "OK");
    EXPECT_EQ(FileSize(file), size);
    t.source.Resume();
    ASSERT_EQ(t.client.Command(Start(t.out / "after.mkv"), std::chrono::seconds(60)), "OK");
    ASSERT_TRUE(t.WaitForSize(kTakeBytes)) << t.server.Log();
    ASSERT_EQ(t.client.Command("STOP", std::chrono::seconds(60)), "OK");
    const ProbedMedia after = ProbeMedia(t.out / "after.mkv");
    EXPECT_TRUE(after.video);
    EXPECT_GT(after.duration, 0);
    const std::string log = t.server.Log();
    EXPECT_EQ(log.find("without end-of-stream"), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(IntoMatroska, LiveSourceFaults, ::testing::ValuesIn(kIntoMatroska),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
