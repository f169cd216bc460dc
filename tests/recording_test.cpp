// SPDX-License-Identifier: GPL-2.0-or-later
// Recording end to end: the real binary records real files from a live test
// source, and every way a recording ends leaves a complete, playable file.
#include "tests/support/GraphFile.h"
#include "tests/support/MediaFile.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/SmallDisk.h"
#include "tests/support/TestKind.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <thread>

using namespace larkspan::test;
namespace fs = std::filesystem;

namespace {

// A server whose graph file (saved before it starts) is `description`.
struct Recorder {
    // The default empty graphIni adds no settings. A test passes whole lines with their newline,
    // such as "UnloadGraphOnStop=1\n".
    explicit Recorder(const std::string& description, const std::string& graphIni = {})
        : graphDir(), server(GraphIni(graphDir, description, graphIni))
    {
    }
    // Must stay declared before server: members are built in declaration order and GraphIni needs
    // the directory to write the server's argument. They are destroyed in reverse, so the server
    // goes before the directory it reads from.
    TempDir graphDir;
    ServerProcess server;
};

}  // namespace

TEST_KIND(Recording, system);
TEST(Recording, StartWritesTheNamedFileAndStopFreezesItsSize)
{
    Recorder r(kLiveTsGraph);
    TempDir out;
    Client c(r.server.Port());
    ASSERT_EQ(c.Command(Start(out / "a.ts")), "OK");
    // GET_SIZE is asked only once data is on disk, because std::stoll throws on an answer that is
    // no number.
    ASSERT_TRUE(WaitForFileSize(out / "a.ts", 50000, std::chrono::seconds(20)));
    const std::int64_t first = std::stoll(c.Command("GET_SIZE"));
    // The wait is relative to the first answer: if that was 52000, the file must reach 72000, so
    // the second answer has real growth to show.
    ASSERT_TRUE(WaitForFileSize(out / "a.ts", first + 20000, std::chrono::seconds(20)));
    const std::int64_t second = std::stoll(c.Command("GET_SIZE"));
    EXPECT_GT(second, first);
    ASSERT_EQ(c.Command("STOP"), "OK");
    // Read after the reply to STOP, so the equality below also demands that nothing is left to be
    // written when STOP answers.
    const std::int64_t onDisk = FileSize(out / "a.ts");
    EXPECT_EQ(std::stoll(c.Command("GET_SIZE")), onDisk);
    // Time for a late write to show itself: an immediate second look could miss one.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(FileSize(out / "a.ts"), onDisk);
    EXPECT_EQ(c.Command("GET_FILE_SIZE"), std::to_string(onDisk));
}

// Every way a recording ends gives a file whose duration is the time recorded.
struct EndingCase {
    const char* name;
    // Must return only when a.mkv has ended, since the test measures that file straight after. A
    // failed ASSERT in here leaves only the lambda, and the test goes on to its own checks.
    std::function<void(ServerProcess&, Client&, const TempDir&)> end;
};

class RecordingEnds : public ::testing::TestWithParam<EndingCase> {};

TEST_KIND(RecordingEnds, system);
TEST_P(RecordingEnds, LeaveACompleteFile)
{
    Recorder r(kLiveMkvGraph);
    TempDir out;
    Client c(r.server.Port());
    // Taken before START and read again after the ending returns, so the time recorded includes
    // the delays of starting and finalizing. The tolerance of one second absorbs them: 3.2 s
    // measured accepts a duration from 2.2 to 4.2 s.
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(c.Command(Start(out / "a.mkv")), "OK");
    std::this_thread::sleep_for(std::chrono::seconds(3));
    GetParam().end(r.server, c, out);
    const double recorded = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const double duration = MediaDurationSeconds(out / "a.mkv");
    EXPECT_GT(duration, 0) << "no duration: the file was not finalized";
    EXPECT_NEAR(duration, recorded, 1.0);
}

// The case name becomes part of the test name, so it must be unique here and hold only letters and
// digits.
INSTANTIATE_TEST_SUITE_P(
    Ways, RecordingEnds,
    ::testing::Values(
        EndingCase{"Stop", [](ServerProcess&, Client& c, const TempDir&) { ASSERT_EQ(c.Command("STOP"), "OK"); }},
        EndingCase{"Switch",
                   [](ServerProcess&, Client& c, const TempDir& out) {
                       // The server is still recording b.mkv when a.mkv is measured, so the old
                       // file must be complete by the time of this reply, without a STOP.
                       ASSERT_EQ(c.Command("SWITCH 7|" + (out / "b.mkv")), "OK");
                   }},
        EndingCase{"Start",
                   [](ServerProcess&, Client& c, const TempDir& out) {
                       // A second START with no STOP between has to end the running recording and
                       // finalize its file.
                       ASSERT_EQ(c.Command(Start(out / "b.mkv")), "OK");
                   }},
        EndingCase{"Sigterm", [](ServerProcess& s, Client&, const TempDir&) { EXPECT_EQ(s.Stop(SIGTERM), 0); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Recording, SwitchMovesTheRecordingToANewFile)
{
    Recorder r(kLiveTsGraph);
    TempDir out;
    Client c(r.server.Port());
    ASSERT_EQ(c.Command(Start(out / "a.ts")), "OK");
    // Some seconds of it: the discoverer cannot always tell the duration of
    // a stream of two or three seconds.
    ASSERT_TRUE(WaitForFileSize(out / "a.ts", 60000, std::chrono::seconds(20)));
    std::this_thread::sleep_for(std::chrono::seconds(2));
    ASSERT_EQ(c.Command("SWITCH 9|" + (out / "b.ts")), "OK");
    // Taken right after the reply and compared once b.ts has 20000 bytes, so data that still went
    // to the old file during the new recording would show.
    const std::int64_t firstSize = FileSize(out / "a.ts");
    ASSERT_TRUE(WaitForFileSize(out / "b.ts", 20000, std::chrono::seconds(20)));
    EXPECT_EQ(FileSize(out / "a.ts"), firstSize);
    EXPECT_GT(MediaDurationSeconds(out / "a.ts"), 0);
    ASSERT_EQ(c.Command("STOP"), "OK");
}

// The unload settings: with them the graph file is read again, so a graph file
// that has gone shows; without them the loaded graph carries on.
struct UnloadCase {
    const char* name;
    // Passed to the server as extra settings; empty for the case with neither of them.
    const char* ini;
    // Only the front of the command: the test appends the path of b.ts and "|y|".
    const char* secondCommand;  // after the graph file is removed
    bool expectLoadFailure;
};

class UnloadSettings : public ::testing::TestWithParam<UnloadCase> {};

TEST_KIND(UnloadSettings, system);
TEST_P(UnloadSettings, DecideWhetherTheGraphFileIsReadAgain)
{
    const UnloadCase& tc = GetParam();
    Recorder r(kLiveTsGraph, tc.ini);
    TempDir out;
    Client c(r.server.Port());
    ASSERT_EQ(c.Command(Start(out / "a.ts")), "OK");
    ASSERT_TRUE(WaitForFileSize(out / "a.ts", 20000, std::chrono::seconds(20)));
    ASSERT_EQ(c.Command("STOP"), "OK");
    // The first recording has already loaded the graph and ended, so only the second command can
    // notice the loss.
    fs::remove(r.graphDir / "rec.grf");
    // The answer is OK in every case, even when the graph cannot be loaded. The outcome therefore
    // has to be read from the log or from b.ts.
    ASSERT_EQ(c.Command(std::string(tc.secondCommand) + (out / "b.ts") + "|y|"), "OK");
    if (tc.expectLoadFailure) {
        // Several lines are expected as one text, so their order counts and no other line may come
        // between them.
        EXPECT_TRUE(r.server.WaitForLog("Unspecified error\nCannot load the graph file \"" + (r.graphDir / "rec.grf") +
                                        "\": No such file or directory\nNo dump filter!\nUnspecified error\n"))
            << r.server.Log();
        // Checked after the wait for the log, when the failed start is known to have happened.
        EXPECT_FALSE(fs::exists(out / "b.ts"));
    } else {
        EXPECT_TRUE(WaitForFileSize(out / "b.ts", 20000, std::chrono::seconds(20)));
    }
    // The reply is not checked: in the failing cases nothing is being recorded.
    c.Command("STOP");
}

// The second command is a START in all three cases, so OnSwitch shows that its setting also makes
// a start after a stop read the file again.
INSTANTIATE_TEST_SUITE_P(
    Cases, UnloadSettings,
    ::testing::Values(UnloadCase{"None", "", "START |5|x|", false},
                      UnloadCase{"OnSwitch", "UnloadGraphOnSwitch=1\n", "START |5|x|", true},
                      UnloadCase{"OnStop", "UnloadGraphOnStop=1\n", "START |5|x|", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Recording, AfterUnloadOnStopTheSizeComesFromTheFileSystem)
{
    Recorder r(kLiveTsGraph, "UnloadGraphOnStop=1\n");
    TempDir out;
    Client c(r.server.Port());
    ASSERT_EQ(c.Command(Start(out / "a.ts")), "OK");
    ASSERT_TRUE(WaitForFileSize(out / "a.ts", 20000, std::chrono::seconds(20)));
    ASSERT_EQ(c.Command("STOP"), "OK");
    EXPECT_EQ(c.Command("GET_SIZE"), std::to_string(FileSize(out / "a.ts")));
    // The file had at least 20000 bytes, so an answer of 200 afterwards cannot be a remembered
    // size.
    fs::remove(out / "a.ts");
    EXPECT_EQ(c.Command("GET_SIZE"), "200");
}

TEST(Recording, AnUnwritableOutputIsLoggedAndTheNextStartRecords)
{
    Recorder r(kLiveTsGraph);
    TempDir out;
    Client c(r.server.Port());
    // START answers OK although the directory does not exist; the failure appears only in the log,
    // hence the wait before going on.
    ASSERT_EQ(c.Command(Start(out / "missing-dir/a.ts")), "OK");
    EXPECT_TRUE(r.server.WaitForLog("Could not open file"));
    EXPECT_EQ(c.Command("NOOP"), "OK");
    // No STOP is sent first: the failed recording must not stand in the way of the next one.
    ASSERT_EQ(c.Command(Start(out / "b.ts")), "OK");
    EXPECT_TRUE(WaitForFileSize(out / "b.ts", 20000, std::chrono::seconds(20)));
    c.Command("STOP");
}

TEST(Recording, AGraphWithoutDumpFilterIsRunAtEachStartWithALine)
{
    Recorder r("videotestsrc is-live=true ! fakesink");
    // Logged before any client connects, so it comes from loading the graph and not from a START.
    EXPECT_TRUE(r.server.WaitForLog("Could not find dump filter!\n"));
    TempDir out;
    Client c(r.server.Port());
    ASSERT_EQ(c.Command(Start(out / "a.ts")), "OK");
    ASSERT_EQ(c.Command(Start(out / "b.ts")), "OK");
    // Read without waiting, so each START must have logged its line before it answered.
    const std::string log = r.server.Log();
    EXPECT_NE(log.find("No dump filter!\nNo dump filter!\n"), std::string::npos) << log;
    EXPECT_EQ(c.Command("STOP"), "OK");
}

// A disk that fills up: the error is logged, what was written stays, and the
// server goes on serving.
TEST(Recording, ADiskThatFillsUpIsLoggedAndWhatWasWrittenStays)
{
    // The order of these locals matters: they are destroyed in reverse, so the server ends first,
    // then the disk goes, then the directory it is mounted on.
    TempDir mountPoint;
    const SmallDisk disk(mountPoint.Path(), "200k");
    if (!disk.Mounted())
        GTEST_SKIP() << "mounting a small tmpfs needs root";
    Recorder r(kLiveTsGraph);
    Client c(r.server.Port());
    ASSERT_EQ(c.Command(Start(mountPoint / "a.ts")), "OK");
    EXPECT_TRUE(r.server.WaitForLog("No space left", std::chrono::seconds(30)));
    const std::int64_t written = FileSize(mountPoint / "a.ts");
    // About half of the 200k disk, enough to show that recording went on for a while before the
    // space ran out.
    EXPECT_GT(written, 100000);
    EXPECT_EQ(c.Command("NOOP"), "OK");
    EXPECT_EQ(c.Command("STOP"), "OK");
    // At least, not exactly: ending the recording may still add to the file, but must not cut it.
    EXPECT_GE(FileSize(mountPoint / "a.ts"), written);
    EXPECT_GT(MediaDurationSeconds(mountPoint / "a.ts"), 0);
}
