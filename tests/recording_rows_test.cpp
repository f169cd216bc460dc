// SPDX-License-Identifier: GPL-2.0-or-later
// Faults of a recording's life seen from outside, each with the fixture that
// shows it, through the real server: a device whose writer goes and comes
// back, the size after an unloading STOP, the status while a device never
// opens and across the START that ends that wait.
#include "tests/support/AccountLines.h"
#include "tests/support/Fifo.h"
#include "tests/support/FileSize.h"
#include "tests/support/GraphFile.h"
#include "tests/support/LiveTsSource.h"
#include "tests/support/LogLines.h"
#include "tests/support/MediaFile.h"
#include "tests/support/NotifySocket.h"
#include "tests/support/ProcessInfo.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TestKind.h"
#include "tests/support/Waiting.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <thread>

using namespace larkspan::test;
using namespace std::chrono_literals;

// Named: the unity build puts test files together.
namespace recording_rows {

std::int64_t Size(Client& client) { return std::stoll(client.Command("GET_SIZE")); }

// Whole blocks: filesrc reads a FIFO 4096 bytes at a time.
constexpr std::int64_t kBlock = 12 * 4096;

void Feed(const UniqueFd& writer)
{
    const std::string block(kBlock, 'x');
    ASSERT_EQ(write(writer.Get(), block.data(), block.size()), kBlock);
}

// A DVR device whose writer closes mid-recording and comes back: an end of
// stream is a fault of the source like any other, retried with resume on,
// and the returning writer is recorded. Nothing calls it a failure.
TEST_KIND(RecordingRows, system);
TEST(RecordingRows, AnEndOfStreamMidRecordingIsRetried)
{
    TempDir graphs, dev, out;
    const std::string fifo = dev / "dvr";
    MakeFifo(fifo);
    ServerProcess server(GraphIni(graphs, "filesrc location=" + fifo + " ! queue ! filesink name=dump"));
    Client client(server.Port());
    const std::string file = out / "show.raw";
    const std::string second = out / "show-2.raw";
    UniqueFd writer(open(fifo.c_str(), O_RDWR | O_CLOEXEC));
    ASSERT_TRUE(writer);
    ASSERT_EQ(client.Command(Start(file), kCommandBound), "OK");
    Feed(writer);
    ASSERT_TRUE(WaitUntil([&] { return Size(client) >= kBlock; }, 20s, 50ms)) << server.Log();

    writer.Reset();  // the device's writer goes: end of stream
    ASSERT_TRUE(server.WaitForLog("Recording resumes in 1 s: ", 20s)) << server.Log();
    std::this_thread::sleep_for(3s);
    writer.Reset(open(fifo.c_str(), O_RDWR | O_CLOEXEC));
    ASSERT_TRUE(writer);
    Feed(writer);
    ASSERT_TRUE(server.WaitForLog("Recording resumed: ", 20s)) << server.Log();
    ASSERT_TRUE(WaitUntil([&] { return Size(client) >= 2 * kBlock; }, 20s, 50ms)) << server.Log();
    ASSERT_EQ(client.Command("STOP", kCommandBound), "OK");

    EXPECT_EQ(FileSize(file), kBlock);
    EXPECT_EQ(FileSize(second), kBlock);
    const std::string log = server.Log();
    EXPECT_FALSE(Has(log, "failed")) << log;
    const std::vector<std::string> account = AccountLines(log);
    ASSERT_EQ(account.size(), 2u) << log;
    EXPECT_TRUE(account[1].starts_with("Recording into " + file + " ended by STOP after ")) << account[1];
    EXPECT_TRUE(Has(account[1], ": 98,304 bytes in 2 files (show.raw, show-2.raw), 1 gap, ")) << account[1];
}

// With UnloadGraphOnStop=1 the graph goes at the STOP, and with it what it
// knew of the continuation files: the size must not fall to the first file's.
TEST(RecordingRows, GetSizeNeverFallsWhenTheStopUnloadsTheGraph)
{
    TLiveTsSource source;
    TempDir graphs, out;
    ServerProcess server(GraphIni(graphs, source.HttpSourceDescription() + " ! tsdemux ! h264parse ! matroskamux ! "
                                     "filesink name=dump",
                             "UnloadGraphOnStop=1\n"));
    Client client(server.Port());
    const std::string file = out / "rec.mkv";
    const std::string second = out / "rec-2.mkv";
    ASSERT_EQ(client.Command(Start(file), kCommandBound), "OK");
    ASSERT_TRUE(WaitUntil([&] { return Size(client) >= kTakeBytes; }, 30s, 100ms)) << server.Log();
    source.Reset();
    ASSERT_TRUE(server.WaitForLog("Recording resumes in 1 s: ", 30s)) << server.Log();
    std::this_thread::sleep_for(1s);
    source.Resume();
    ASSERT_TRUE(server.WaitForLog("Recording resumed: ", 60s)) << server.Log();
    const std::int64_t resumedAt = Size(client);
    ASSERT_TRUE(WaitUntil([&] { return Size(client) >= resumedAt + kTakeBytes; }, 30s, 100ms)) << server.Log();

    const std::int64_t beforeStop = Size(client);
    ASSERT_EQ(client.Command("STOP", kCommandBound), "OK");
    const std::int64_t afterStop = Size(client);
    EXPECT_GE(afterStop, beforeStop);
    EXPECT_EQ(afterStop, FileSize(file) + FileSize(second));
    EXPECT_GT(FileSize(second), 0);
}

// A device that never opens: the status says the recording waits for it,
// naming it; a START that ends that wait shows its own file only once the
// run before has stopped (the status goes idle in between).
TEST(RecordingRows, TheStatusNamesTheDeviceWaitedForAndTheNewFileOnlyOnceTheOldRunIsDone)
{
    NotifySocket manager;
    TempDir graphs, dev, out;
    const std::string fifo = dev / "dvr";
    MakeFifo(fifo);
    ServerProcess server(manager.ServerUnderIt(
        "[System]\nPort=0\n" + GraphIni(graphs, "filesrc location=" + fifo + " ! queue ! filesink name=dump"),
        {"LARKSPAN_TEST_PIPELINE_BOUNDS=stateChange=500"}));
    ASSERT_TRUE(manager.WaitFor("READY=1")) << server.Log();
    Client client(ListeningPort(server.Pid()));
    const std::string first = out / "a.raw";
    const std::string next = out / "b.raw";
    const std::string waiting = ": waiting for the device (" + fifo + ")";

    ASSERT_EQ(client.Command(Start(first), kCommandBound), "OK");
    ASSERT_TRUE(manager.WaitFor("STATUS=Recording to " + first + waiting))
        << ::testing::PrintToString(manager.Received());
    const std::size_t before = manager.Received().size();
    ASSERT_EQ(client.Command(Start(next), kCommandBound), "OK");
    ASSERT_TRUE(manager.WaitFor("STATUS=Recording to " + next + waiting))
        << ::testing::PrintToString(manager.Received());

    // Between the two: the old file until its run has stopped (idle), then the new one.
    const std::vector<std::string>& received = manager.Received();
    const std::vector<std::string> statuses(received.begin() + static_cast<std::ptrdiff_t>(before), received.end());
    const auto idle = std::find_if(statuses.begin(), statuses.end(), [](const std::string& status) {
        return status.starts_with("STATUS=Idle, listening on port ");
    });
    ASSERT_NE(idle, statuses.end()) << ::testing::PrintToString(statuses);
    for (auto status = statuses.begin(); status != idle; ++status)
        EXPECT_TRUE(Has(*status, first) && !Has(*status, next)) << ::testing::PrintToString(statuses);

    // A writer's visit frees the pipeline that was let go while it opened.
    { const UniqueFd visit = OpenWriteEndNow(fifo); }
    EXPECT_EQ(client.Command("STOP", kCommandBound), "OK");
}

}  // namespace recording_rows
