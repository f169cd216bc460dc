// SPDX-License-Identifier: GPL-2.0-or-later
// Resuming after a source failure, seen from inside the recorder: the size
// query's file-system answer counts the recording's continuation files as
// well as its first, and the idle watchdog that fires while the graph waits to retry
// stops the recording for good.
#include "app/Main.h"
#include "tests/support/GraphFile.h"
#include "tests/support/LiveTsSource.h"
#include "tests/support/MainFixture.h"
#include "tests/support/MediaFile.h"
#include "tests/support/TestKind.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace larkspan::test;
using namespace std::chrono_literals;

namespace {


bool Logged(const MainFixture& fixture, const std::string& prefix)
{
    return !fixture.NewLogLines(prefix).empty();
}

// A TfrmMain recording from a live MPEG-TS over HTTP through `tail`.
struct InProcessRecorder {
    explicit InProcessRecorder(const std::string& tail)
        : fixture(GraphIni(graphDir, source.HttpSourceDescription() + " ! " + tail))
    {
    }
    // Records into file until it holds some bytes, then resets the source
    // and waits until the graph waits for it.
    void RecordUntilTheSourceFails(const std::string& file)
    {
        fixture->StoreAndStart("5", file);
        ASSERT_TRUE(fixture->Running());
        ASSERT_TRUE(ProcessEventsUntil([&] { return FileSize(file) > kTakeBytes; }, 30s));
        source.Reset();
        ASSERT_TRUE(ProcessEventsUntil([&] { return Logged(fixture, "Recording resumes in 1 s: "); }, 30s));
        ASSERT_TRUE(fixture->WaitingForSource());
    }

    TLiveTsSource source;
    TempDir graphDir;
    TempDir out;
    MainFixture fixture;
};

TEST_KIND(SourceResumeInProcess, unit, split);
// The dump filter's count is the usual answer; the file system answers when
// it cannot (a writer without a count, a failed count). That answer is every
// file of the recording, so it does not fall when the recording goes on in
// another file.
TEST(SourceResumeInProcess, TheFileSystemSizeIsTheContinuationFiles)
{
    InProcessRecorder r("tsdemux ! h264parse ! matroskamux ! filesink name=dump");
    const std::string first = r.out / "rec.mkv";
    const std::string second = r.out / "rec-2.mkv";
    r.RecordUntilTheSourceFails(first);
    r.source.Resume();
    ASSERT_TRUE(ProcessEventsUntil([&] { return FileSize(second) > kTakeBytes; }, 60s));
    ASSERT_NE(r.fixture.NewLogLines("Recording goes on in " + second + ": ").size(), 0u);

    const std::int64_t counted = r.fixture->GetRecordedSize(first);
    r.fixture->UseFilterSize = false;
    const std::int64_t low = FileSize(first) + FileSize(second);
    const std::int64_t answered = r.fixture->GetRecordedSize(first);
    EXPECT_GE(answered, low);
    EXPECT_LE(answered, FileSize(first) + FileSize(second));
    EXPECT_GE(answered, counted - 64 * 1024);  // the writer's buffer is not on disk yet
    r.fixture->StopRecording();
    EXPECT_EQ(r.fixture->GetRecordedSize(first), FileSize(first) + FileSize(second));
    EXPECT_EQ(r.fixture->RecordingFiles(first), (std::vector<std::string>{first, second}));
    // A path that names no file of the recording is looked up as it is.
    WriteFile(r.out / "other", std::string(7, 'x'));
    EXPECT_EQ(r.fixture->GetRecordedSize(r.out / "other"), 7);
    EXPECT_EQ(r.fixture->RecordingFiles(r.out / "other"), std::vector<std::string>{r.out / "other"});
}

// The watchdog that fires while the graph waits for its source stops the
// recording there: the tick returns with the graph stopped and no longer
// waiting, no retry follows, and the file gets nothing more when the
// source comes back.
TEST(SourceResumeInProcess, TheIdleWatchdogStopsARecordingThatWaitsForItsSource)
{
    InProcessRecorder r("queue ! filesink name=dump");
    std::chrono::milliseconds elapsed = r.fixture->LastActivityMonotonic;
    r.fixture->MonotonicClock = [&] { return elapsed; };
    const std::string file = r.out / "rec.ts";
    r.RecordUntilTheSourceFails(file);
    const std::int64_t size = FileSize(file);

    elapsed += 16min + 1s;
    r.fixture->timIdleTimer();
    EXPECT_FALSE(r.fixture->Running());
    EXPECT_FALSE(r.fixture->WaitingForSource());
    const auto idle = r.fixture.NewLogLines("No activity for 15 minutes! All recordings stopped");
    EXPECT_EQ(idle.size(), 1u);
    const auto ended = r.fixture.NewLogLines("Recording into " + file + " ended by the idle watchdog after ");
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_NE(ended[0].find(" bytes in 1 file, 1 gap, "), std::string::npos) << ended[0];

    r.source.Resume();
    // Long enough for every retry the back-off had in mind.
    const auto sent = r.source.BytesSent();
    EXPECT_TRUE(ProcessEventsUntil([&] { return r.source.BytesSent() > sent + 2 * kTakeBytes; }, 30s));
    EXPECT_EQ(FileSize(file), size);
    EXPECT_FALSE(Logged(r.fixture, "Recording resumed: "));
    EXPECT_EQ(r.source.HttpClientsServed(), 1u);
    EXPECT_TRUE(ProbeMedia(file).video);
}

}  // namespace
