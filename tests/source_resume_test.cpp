// SPDX-License-Identifier: GPL-2.0-or-later
// A recording that survives its source: a live MPEG-TS over HTTP that resets
// its connection mid-recording and refuses new ones for a while. MPEG-TS
// goes on in the same file, Matroska in a "-2" file beside it, and GET_SIZE
// counts both; a source that never comes back ends the recording after
// ResumeMaxGapSeconds; one over UDP that stops sending is waited for,
// however long, and goes on in the same file; the scheduler's commands are
// answered at once while the server waits; a full disk is no source failure
// and is not retried.
#include "tests/support/GraphFile.h"
#include "tests/support/LiveTsSource.h"
#include "tests/support/MediaFile.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/SmallDisk.h"
#include "tests/support/TestKind.h"
#include "tests/support/TsContinuity.h"
#include "tests/support/Waiting.h"

#include <gtest/gtest.h>


#include <fstream>
#include <set>
#include <thread>
#include <utility>

using namespace larkspan::test;

namespace {

using Clock = std::chrono::steady_clock;

// How long the source refuses.
constexpr auto kGap = std::chrono::seconds(2);

// The bytes [from, to) of a file, copied into another.
void CopyPart(const std::string& from, std::int64_t begin, std::int64_t end, const std::string& to)
{
    const std::string all = ReadFile(from);
    WriteFile(to, all.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin)));
}

enum class Via { Http, Udp };

struct Tuner {
    explicit Tuner(const std::string& tail, const std::string& iniMore = {}, Via via = Via::Http)
        : server(GraphIni(files,
                     (via == Via::Http ? source.HttpSourceDescription() : source.UdpSourceDescription()) + " ! " +
                         tail,
                     iniMore)),
          client(server.Port())
    {
    }

    std::int64_t Size() { return std::stoll(client.Command("GET_SIZE")); }

    bool WaitForSize(std::int64_t bytes)
    {
        return WaitUntil([&] { return Size() >= bytes; }, std::chrono::seconds(30), std::chrono::milliseconds(100));
    }

    TLiveTsSource source;
    TempDir files;
    TempDir out;
    ServerProcess server;
    Client client;
};

struct DropCase {
    const char* name;
    std::string tail;
    std::string extension;
    bool appended;  // MPEG-TS: one file; else a "-2" file
};

void PrintTo(const DropCase& c, std::ostream* out)
{
    *out << c.name;
}

const DropCase kDrops[] = {
    {"TsAsReceived", "queue ! filesink name=dump", ".ts", true},
    {"TsdemuxIntoMpegTs", "tsdemux ! h264parse ! mpegtsmux ! filesink name=dump", ".ts", true},
    {"TsdemuxIntoMatroska", "tsdemux ! h264parse ! matroskamux ! filesink name=dump", ".mkv", false},
};

class SourceDrops : public ::testing::TestWithParam<DropCase> {};

TEST_KIND(SourceDrops, system);
TEST_P(SourceDrops, TheRecordingGoesOnWhenTheSourceComesBack)
{
    const DropCase& c = GetParam();
    Tuner t(c.tail);
    const std::string file = t.out / ("rec" + c.extension);
    const std::string second = t.out / ("rec-2" + c.extension);
    ASSERT_EQ(t.client.Command(Start(file), std::chrono::seconds(60)), "OK");
    const auto begun = Clock::now();
    ASSERT_TRUE(t.WaitForSize(kTakeBytes)) << t.server.Log();

    t.source.Reset();
    const double beforeDrop = SecondsSince(begun);
    ASSERT_TRUE(t.server.WaitForLog("Recording resumes in 1 s: ", std::chrono::seconds(30))) << t.server.Log();
    const std::string failed = t.server.Log();
    EXPECT_NE(failed.find(" failed while recording to " + file + ": "), std::string::npos) << failed;
    // souphttpsrc posts only "Internal data stream error"; libsoup's text is
    // in its ERROR-level debug line.
    EXPECT_NE(failed.find("; Got error from libsoup: Error receiving data: Connection reset by peer"),
              std::string::npos)
        << failed;
    EXPECT_EQ(t.client.Command("NOOP"), "OK");
    // The first part is finished and stays as it is while the source is away.
    const std::int64_t atDrop = FileSize(file);
    EXPECT_GT(atDrop, kTakeBytes);
    if (c.appended) {
        EXPECT_EQ(t.Size(), atDrop);
    }
    std::this_thread::sleep_for(kGap);

    t.source.Resume();
    ASSERT_TRUE(t.server.WaitForLog("Recording resumed: ", std::chrono::seconds(60))) << t.server.Log();
    const auto resumed = Clock::now();
    // The scheduler sees the recording grow again, from where it was: the
    // size counts every file of the recording.
    const std::int64_t grown = atDrop + kTakeBytes;
    ASSERT_TRUE(t.WaitForSize(grown)) << t.server.Log();
    const std::int64_t beforeStop = t.Size();
    const double whole = SecondsSince(begun);
    const double sinceResumed = SecondsSince(resumed);
    ASSERT_EQ(t.client.Command("STOP", std::chrono::seconds(60)), "OK");
    const TakeSpan afterResume{sinceResumed, SecondsSince(resumed)};
    const std::string log = t.server.Log();
    EXPECT_NE(log.find("Recording into " + file + " ended by STOP after "), std::string::npos) << log;
    EXPECT_NE(log.find(c.appended ? " bytes in 1 file, 1 gap, " : " bytes in 2 files (rec.mkv, rec-2.mkv), 1 gap, "),
              std::string::npos)
        << log;

    if (c.appended) {
        EXPECT_EQ(FileSize(second), -1);
        const std::int64_t size = FileSize(file);
        EXPECT_GE(size, beforeStop);
        EXPECT_GT(beforeStop, atDrop);
        const ProbedMedia media = ProbeMedia(file);
        EXPECT_TRUE(media.video);
        EXPECT_GT(media.duration, beforeDrop - kDurationSlack) << "whole " << whole;
        // The join is the one place where the packets' counters skip. Each
        // PID skips there once: passed through, the stream goes on where the
        // source is now; remuxed, a fresh mpegtsmux counts from 0 again
        // (measured: PAT, PMT and video, 3 breaks in both, but a PID whose
        // skip is a multiple of 16 shows none; one run of the pass-through
        // case showed none at all). Checked
        // whole, every break is its PID's first packet after the join.
        CopyPart(file, 0, atDrop, t.out / "before.ts");
        CopyPart(file, atDrop, size, t.out / "after.ts");
        const TsContinuity before = CheckTsContinuity(t.out / "before.ts");
        const TsContinuity after = CheckTsContinuity(t.out / "after.ts");
        EXPECT_EQ(before.breaks, 0);
        EXPECT_EQ(after.breaks, 0);
        EXPECT_EQ(after.syncLosses, 0);
        EXPECT_GT(after.packets, 0);
        const TsContinuity whole = CheckTsContinuity(file);
        EXPECT_LE(whole.breaks, after.pids);
        std::set<unsigned> broken;
        for (const TsBreak& at : whole.breakList) {
            EXPECT_GE(at.offset, atDrop) << "pid " << at.pid;
            EXPECT_TRUE(broken.insert(at.pid).second) << "pid " << at.pid << " skips twice";
        }
    } else {
        EXPECT_NE(log.find("Recording goes on in " + second + ": " + file + " ended when "), std::string::npos)
            << log;
        const ProbedMedia first = ProbeMedia(file);
        EXPECT_TRUE(first.video);
        EXPECT_NEAR(first.duration, beforeDrop, kDurationSlack);
        EXPECT_EQ(FileSize(file), atDrop);
        const ProbedMedia next = ProbeMedia(second);
        EXPECT_TRUE(next.video);
        EXPECT_TRUE(DurationWithin(next.duration, afterResume, 2 * kDurationSlack));
        EXPECT_GE(FileSize(file) + FileSize(second), beforeStop);
        EXPECT_EQ(t.Size(), FileSize(file) + FileSize(second));
    }
}

INSTANTIATE_TEST_SUITE_P(SourceResume, SourceDrops, ::testing::ValuesIn(kDrops),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_KIND(SourceResume, system);
TEST(SourceResume, ASourceThatNeverComesBackEndsTheRecordingAfterTheLongestGap)
{
    Tuner t("queue ! filesink name=dump", "ResumeMaxGapSeconds=3\n");
    const std::string file = t.out / "rec.ts";
    ASSERT_EQ(t.client.Command(Start(file), std::chrono::seconds(60)), "OK");
    ASSERT_TRUE(t.WaitForSize(kTakeBytes)) << t.server.Log();
    t.source.Reset();
    // Answered throughout the retries.
    const auto ended = [&] {
        return t.client.Command("NOOP") == "OK" &&
               t.server.Log().find("Recording ended: no data from ") != std::string::npos;
    };
    EXPECT_TRUE(WaitUntil(ended, std::chrono::seconds(30), std::chrono::milliseconds(200)))
        << t.server.Log();
    const std::string log = t.server.Log();
    EXPECT_NE(log.find(" into " + file + " for 3 s (ResumeMaxGapSeconds)"), std::string::npos) << log;
    const std::int64_t size = FileSize(file);
    EXPECT_EQ(t.client.Command("STOP", std::chrono::seconds(60)), "OK");
    EXPECT_EQ(FileSize(file), size);
    EXPECT_TRUE(ProbeMedia(file).video);
}

// A UDP source that stops sending never fails: it is waited for, however
// long, also past ResumeMaxGapSeconds (which ends only the retries of a
// source that fails), and the recording goes on in the same file when it
// sends again; Matroska is finished once, at the STOP.
struct StallCase {
    const char* name;
    std::string tail;
    std::string extension;
};

void PrintTo(const StallCase& c, std::ostream* out)
{
    *out << c.name;
}

const StallCase kStalls[] = {
    {"TsAsReceived", "queue ! filesink name=dump", ".ts"},
    {"TsdemuxIntoMatroska", "tsdemux ! h264parse ! matroskamux ! filesink name=dump", ".mkv"},
};

class StallsLong : public ::testing::TestWithParam<StallCase> {};

TEST_KIND(StallsLong, system);
TEST_P(StallsLong, TheRecordingGoesOnPastTheLongestGap)
{
    const StallCase& c = GetParam();
    Tuner t(c.tail, "ResumeMaxGapSeconds=1\n", Via::Udp);
    const std::string file = t.out / ("rec" + c.extension);
    ASSERT_EQ(t.client.Command(Start(file), std::chrono::seconds(60)), "OK");
    ASSERT_TRUE(t.WaitForSize(kTakeBytes)) << t.server.Log();
    t.source.Stall();
    const auto stalled = Clock::now();
    // Three times the longest gap, answered throughout.
    const auto waited = [&] {
        return t.client.Command("NOOP") == "OK" && Clock::now() - stalled >= std::chrono::seconds(3);
    };
    ASSERT_TRUE(WaitUntil(waited, std::chrono::seconds(30), std::chrono::milliseconds(200)));
    const std::int64_t atStall = t.Size();

    t.source.Resume();
    ASSERT_TRUE(t.WaitForSize(atStall + kTakeBytes)) << t.server.Log();
    EXPECT_EQ(t.client.Command("STOP", std::chrono::seconds(60)), "OK");
    const std::string log = t.server.Log();
    EXPECT_EQ(log.find("Recording ended"), std::string::npos) << log;
    EXPECT_EQ(log.find("Recording resumes in"), std::string::npos) << log;
    EXPECT_EQ(log.find("Stopped without end-of-stream"), std::string::npos) << log;
    EXPECT_EQ(FileSize(t.out / ("rec-2" + c.extension)), -1);
    EXPECT_EQ(t.Size(), FileSize(file));
    EXPECT_GE(FileSize(file), atStall + kTakeBytes);
    const ProbedMedia media = ProbeMedia(file);
    EXPECT_TRUE(media.video);
    EXPECT_GT(media.duration, 0);
    // Matroska tells GStreamer's reader its duration only once finished.
    if (c.extension == ".mkv") {
        EXPECT_GT(MediaDurationSeconds(file), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(SourceResume, StallsLong, ::testing::ValuesIn(kStalls),
                         [](const auto& info) { return std::string(info.param.name); });

// A UDP source that pauses for a while and comes back: no failure, one
// file, read to its end; the scheduler sees it grow again after the gap.
struct PauseCase {
    const char* name;
    std::string tail;
};

void PrintTo(const PauseCase& c, std::ostream* out)
{
    *out << c.name;
}

const PauseCase kPauses[] = {
    {"TsAsReceived", "queue ! filesink name=dump"},
    {"TsdemuxIntoMpegTs", "tsdemux ! h264parse ! mpegtsmux ! filesink name=dump"},
};

class UdpPause : public ::testing::TestWithParam<PauseCase> {};

TEST_KIND(UdpPause, system);
TEST_P(UdpPause, TheRecordingGoesOnInTheSameFile)
{
    Tuner t(GetParam().tail, {}, Via::Udp);
    const std::string file = t.out / "rec.ts";
    ASSERT_EQ(t.client.Command(Start(file), std::chrono::seconds(60)), "OK");
    ASSERT_TRUE(t.WaitForSize(kTakeBytes)) << t.server.Log();
    t.source.Stall();
    // What was under way when the source paused has reached the writer.
    std::int64_t atPause = t.Size();
    ASSERT_TRUE(WaitUntil([&] {
        const std::int64_t now = t.Size();
        return std::exchange(atPause, now) == now;
    }, std::chrono::seconds(10), std::chrono::milliseconds(500)));
    std::this_thread::sleep_for(kGap);
    EXPECT_EQ(t.Size(), atPause);

    t.source.Resume();
    ASSERT_TRUE(t.WaitForSize(atPause + kTakeBytes)) << t.server.Log();
    ASSERT_EQ(t.client.Command("STOP", std::chrono::seconds(60)), "OK");
    const std::string log = t.server.Log();
    EXPECT_EQ(log.find(" failed while recording to "), std::string::npos) << log;
    EXPECT_EQ(log.find("Recording ended"), std::string::npos) << log;
    EXPECT_EQ(FileSize(t.out / "rec-2.ts"), -1);

    // An independent reader gets past the gap: the whole file lasts longer
    // than the part before it.
    CopyPart(file, 0, atPause, t.out / "before.ts");
    const ProbedMedia before = ProbeMedia(t.out / "before.ts");
    const ProbedMedia whole = ProbeMedia(file);
    EXPECT_TRUE(whole.video);
    EXPECT_GT(before.duration, 0);
    EXPECT_GT(whole.duration, before.duration + 1.0);
    EXPECT_EQ(CheckTsContinuity(file).syncLosses, 0);
}

INSTANTIATE_TEST_SUITE_P(SourceResume, UdpPause, ::testing::ValuesIn(kPauses),
                         [](const auto& info) { return std::string(info.param.name); });

// STOP, SWITCH and START while the server waits to retry: answered, and the
// file of the lost source gets nothing more.
struct WhileWaitingCase {
    const char* name;
    std::string command;  // {} for the second file's name
};

void PrintTo(const WhileWaitingCase& c, std::ostream* out)
{
    *out << c.name;
}

const WhileWaitingCase kWhileWaiting[] = {
    {"Stop", "STOP"},
    {"Switch", "SWITCH 7|{}"},
    {"Start", "START |7|x|{}|y|"},
};

class WhileWaiting : public ::testing::TestWithParam<WhileWaitingCase> {};

TEST_KIND(WhileWaiting, system);
TEST_P(WhileWaiting, TheCommandIsAnsweredAndNothingMoreIsWritten)
{
    Tuner t("queue ! filesink name=dump");
    const std::string file = t.out / "rec.ts";
    ASSERT_EQ(t.client.Command(Start(file), std::chrono::seconds(60)), "OK");
    ASSERT_TRUE(t.WaitForSize(kTakeBytes)) << t.server.Log();
    t.source.Reset();
    ASSERT_TRUE(t.server.WaitForLog("Recording resumes in 1 s: ", std::chrono::seconds(30))) << t.server.Log();
    const std::int64_t size = FileSize(file);

    std::string command = GetParam().command;
    if (const auto at = command.find("{}"); at != std::string::npos)
        command.replace(at, 2, t.out / "next.ts");
    EXPECT_EQ(t.client.Command(command, std::chrono::seconds(10)), "OK");
    t.source.Resume();
    if (command != "STOP") {
        EXPECT_TRUE(WaitForFileSize(t.out / "next.ts", kTakeBytes, std::chrono::seconds(60))) << t.server.Log();
        EXPECT_EQ(t.client.Command("STOP", std::chrono::seconds(60)), "OK");
    } else {
        std::this_thread::sleep_for(std::chrono::seconds(3));
    }
    EXPECT_EQ(FileSize(file), size);
    // The new recording may meet the refusing source too and resume on its
    // own; the lost one never does.
    const std::string log = t.server.Log();
    EXPECT_EQ(log.find(" into " + file + " after "), std::string::npos) << log;
    EXPECT_TRUE(ProbeMedia(file).video);
}

INSTANTIATE_TEST_SUITE_P(SourceResume, WhileWaiting, ::testing::ValuesIn(kWhileWaiting),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SourceResume, AFullDiskIsNotRetried)
{
    TempDir mountPoint;
    const SmallDisk disk(mountPoint.Path(), "200k");
    if (!disk.Mounted())
        GTEST_SKIP() << "mounting a small tmpfs needs root";
    Tuner t("queue ! filesink name=dump");
    ASSERT_EQ(t.client.Command(Start(mountPoint / "a.ts"), std::chrono::seconds(60)), "OK");
    ASSERT_TRUE(t.server.WaitForLog("No space left", std::chrono::seconds(60))) << t.server.Log();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_EQ(t.client.Command("NOOP"), "OK");
    const std::string log = t.server.Log();
    EXPECT_EQ(log.find("Recording resumes in"), std::string::npos) << log;
    EXPECT_EQ(log.find(" failed while recording to "), std::string::npos) << log;
    EXPECT_EQ(t.client.Command("STOP", std::chrono::seconds(60)), "OK");
}

}  // namespace
