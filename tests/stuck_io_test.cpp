// SPDX-License-Identifier: GPL-2.0-or-later
// A pipeline stuck in a call that does not return: a file writer opening a
// FIFO that nobody reads, a file source opening one that nobody writes, or
// reading one whose writer has gone quiet. Its command is still answered
// within the bound and the log names the stuck element and its file; a
// start goes on opening until the next command stops it, then the pipeline
// is let go, the next START records into a fresh one, and the stuck one is
// freed (its end of the FIFO closed) once the call returns.
// And a disk that fills up: GET_SIZE tells what is on disk.
#include "tests/support/Fifo.h"
#include "tests/support/MediaFile.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/SmallDisk.h"
#include "tests/support/TestKind.h"
#include "tests/support/Waiting.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace larkspan::test;

namespace {

using Clock = std::chrono::steady_clock;

// A stuck pipeline is let go after 5 s; it is freed soon after its call
// returns.
constexpr auto kFreedBound = 30s;
// About two seconds of kLiveTsGraph.
constexpr std::int64_t kRecordedBytes = 40000;

// The log line holding needle, or "".
std::string LineWith(const std::string& log, const std::string& needle)
{
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);)
        if (line.find(needle) != std::string::npos)
            return line;
    return {};
}

// Ten seconds of a small test picture in MPEG-TS, as a device node gives it.
std::string RecordedStream(const TempDir& dir)
{
    const std::string path = dir / "stream.ts";
    if (RunProgram({"gst-launch-1.0", "-q", "videotestsrc", "num-buffers=250", "!",
                    "video/x-raw,format=I420,width=160,height=120,framerate=25/1", "!", "openh264enc", "!",
                    "mpegtsmux", "!", "filesink", "location=" + path}) != 0)
        throw std::runtime_error("gst-launch-1.0 could not make the stream");
    return ReadFile(path);
}

// The server recording `description`, the FIFO named in it, and the
// scheduler's connection.
class StuckIo : public ::testing::Test {
protected:
    void Serve(const std::string& description)
    {
        SaveGraph(files_ / "rec.grf", description);
        server_ = std::make_unique<ServerProcess>("[Graph]\nFileName=" + (files_ / "rec.grf") + "\n");
        client_ = std::make_unique<Client>(server_->Port());
    }

    // Sends command and expects wanted ("" wants a number) within the bound.
    ::testing::AssertionResult Answered(const std::string& command, const std::string& wanted = "OK",
                                        std::string* reply = nullptr)
    {
        const auto sent = Clock::now();
        std::string line;
        try {
            line = client_->Command(command, kCommandBound);
        } catch (const std::exception& e) {
            return ::testing::AssertionFailure() << command << ": " << e.what() << " (after " << SecondsSince(sent)
                                                 << " s)\n"
                                                 << server_->Log();
        }
        if (reply)
            *reply = line;
        if (wanted.empty() ? line.empty() || line.find_first_not_of("0123456789") != std::string::npos
                           : line != wanted)
            return ::testing::AssertionFailure() << command << " was answered '" << line << "'\n" << server_->Log();
        return ::testing::AssertionSuccess();
    }

    std::int64_t Size()
    {
        std::string reply;
        return Answered("GET_SIZE", "", &reply) ? std::stoll(reply) : -1;
    }

    // The log's line with phrase names the element stuck in the pipeline
    // and the element's file; letGo: and that the pipeline is let go.
    void ExpectNamed(const std::string& phrase, const std::string& element, bool letGo)
    {
        EXPECT_TRUE(server_->WaitForLog(phrase, kCommandBound)) << server_->Log();
        const std::string line = LineWith(server_->Log(), phrase);
        EXPECT_NE(line.find(element), std::string::npos) << line;
        EXPECT_NE(line.find(fifo_), std::string::npos) << line;
        EXPECT_EQ(line.find("the pipeline is let go") != std::string::npos, letGo) << line;
    }

    // START into a normal file records a playable file.
    void ExpectNextStartRecords(const std::string& name)
    {
        const std::string file = out_ / name;
        ASSERT_TRUE(Answered(Start(file)));
        EXPECT_TRUE(WaitUntil([&] { return Size() >= kRecordedBytes; }, 60s, 100ms))
            << file << " stays at " << FileSize(file) << " bytes\n"
            << server_->Log();
        ASSERT_TRUE(Answered("STOP"));
        const ProbedMedia media = ProbeMedia(file);
        EXPECT_TRUE(media.video) << file;
        EXPECT_GT(media.duration, 0) << file;
    }

    TempDir files_;
    TempDir out_;
    const std::string fifo_ = files_ / "dvr0";
    std::unique_ptr<ServerProcess> server_;
    std::unique_ptr<Client> client_;
};

TEST_KIND(StuckIo, system);
TEST_F(StuckIo, AWriterOnAFifoWithoutReaderIsLetGoAndFreedOnceItOpens)
{
    MakeFifo(fifo_);
    Serve(kLiveTsGraph);

    ASSERT_TRUE(Answered(Start(fifo_)));
    ExpectNamed("Still opening after 5 s: ", ":dump", false);
    EXPECT_TRUE(Answered("NOOP"));
    EXPECT_TRUE(Answered("GET_SIZE", ""));

    // The next START lets it go; the graph is the same, the pipeline a
    // fresh one.
    ExpectNextStartRecords("after.ts");
    ExpectNamed("Stopped while still opening: ", ":dump", true);

    // The stuck open returns once the FIFO has a reader; then the pipeline's
    // end is closed.
    TFifoReader reader(fifo_);
    EXPECT_TRUE(WaitUntil([&] { return reader.WriterCameAndWent() && !HoldsFile(server_->Pid(), fifo_); },
                          kFreedBound, 50ms))
        << "the server still holds " << fifo_ << "\n"
        << server_->Log();
    EXPECT_TRUE(Answered("NOOP"));
    EXPECT_TRUE(server_->Running());
}

TEST_F(StuckIo, ASourceOnAFifoWithoutWriterIsLetGoAndFreedWithoutOne)
{
    MakeFifo(fifo_);
    Serve("filesrc name=capture location=" + fifo_ + " ! filesink name=dump");

    ASSERT_TRUE(Answered(Start(out_ / "stuck.ts")));
    ExpectNamed("Still opening after 5 s: ", ":capture", false);
    EXPECT_TRUE(Answered("NOOP"));
    EXPECT_TRUE(Answered("GET_SIZE", ""));
    ASSERT_TRUE(Answered("STOP"));
    ExpectNamed("Stopped while still opening: ", ":capture", true);

    // No writer comes: the server lets the stuck open return itself, the
    // pipeline reads the end of the stream and its end is closed. A write
    // end opens at once while a reader is there or waiting to open, so when
    // none opens the server neither holds nor waits for the FIFO.
    EXPECT_TRUE(WaitUntil(
        [&] {
            const UniqueFd probe = OpenWriteEndNow(fifo_);
            return !probe && errno == ENXIO && !HoldsFile(server_->Pid(), fifo_);
        },
        kFreedBound, 50ms))
        << "the server still holds or opens " << fifo_ << "\n"
        << server_->Log();
    EXPECT_TRUE(Answered("NOOP"));

    // With a device that gives a stream, the same graph records.
    TFifoFeeder feeder(fifo_, RecordedStream(files_), 200000);
    ExpectNextStartRecords("after.ts");
    EXPECT_TRUE(server_->Running());
}

TEST_F(StuckIo, ASourceOnAFifoWhoseWriterGoesQuietStopsAndIsFreedOnceItCloses)
{
    MakeFifo(fifo_);
    Serve("filesrc name=capture location=" + fifo_ + " ! filesink name=dump");
    // Slower than the stream is made, so that it lasts the recording.
    TFifoFeeder feeder(fifo_, RecordedStream(files_), 20000);

    const std::string file = out_ / "quiet.ts";
    ASSERT_TRUE(Answered(Start(file)));
    ASSERT_TRUE(WaitUntil([&] { return Size() >= kRecordedBytes; }, 60s, 100ms)) << server_->Log();
    feeder.Quiet();
    std::this_thread::sleep_for(1s);
    // What reached the writer; the source holds back the end of the last
    // block it reads.
    const std::int64_t reached = Size();
    ASSERT_TRUE(Answered("STOP"));
    EXPECT_TRUE(Answered("NOOP"));
    // End-of-stream cannot get past the stuck read, nor can the source stop.
    EXPECT_TRUE(server_->WaitForLog("Stopped without end-of-stream: none came within 5 s", kCommandBound))
        << server_->Log();
    ExpectNamed("Could not stop the pipeline within", "capture", true);
    // What reached the writer is on disk, though the source is still stuck.
    EXPECT_TRUE(WaitUntil([&] { return FileSize(file) >= reached; }, kFreedBound))
        << FileSize(file) << " of " << reached << " bytes\n"
        << server_->Log();

    // The stuck read returns once the writer closes; then the pipeline's end
    // is closed.
    feeder.Close();
    EXPECT_TRUE(WaitUntil([&] { return !HoldsFile(server_->Pid(), fifo_); }, kFreedBound, 50ms))
        << "the server still holds " << fifo_ << "\n"
        << server_->Log();
    EXPECT_GE(FileSize(file), reached);
    EXPECT_TRUE(Answered("NOOP"));
    EXPECT_TRUE(server_->Running());
}

TEST_F(StuckIo, AFullDiskEndsTheRecordingAndGetSizeTellsWhatIsOnDisk)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "Mounting a small tmpfs to fill needs root";
    const std::string full = out_ / "full";
    ASSERT_EQ(::mkdir(full.c_str(), 0700), 0);
    const SmallDisk disk(full);
    if (!disk.Mounted())
        GTEST_SKIP() << "A tmpfs cannot be mounted here: " << disk.Error();

    // About 3 MB a second: the disk is full within the first second.
    Serve("videotestsrc is-live=true ! video/x-raw,format=I420,width=320,height=240,framerate=25/1 "
          "! filesink name=dump");
    const std::string file = full + "/a.raw";
    ASSERT_TRUE(Answered(Start(file)));
    ASSERT_TRUE(server_->WaitForLog("No space left", kCommandBound)) << server_->Log();
    const std::int64_t onDisk = FileSize(file);
    EXPECT_GT(onDisk, 0);
    EXPECT_EQ(Size(), onDisk);
    ASSERT_TRUE(Answered("STOP"));
    EXPECT_EQ(FileSize(file), onDisk) << server_->Log();

    // The next START into a directory with room records.
    const std::string next = out_ / "next.raw";
    ASSERT_TRUE(Answered(Start(next)));
    EXPECT_TRUE(WaitForFileSize(next, 4 * onDisk, 60s)) << FileSize(next) << "\n" << server_->Log();
    ASSERT_TRUE(Answered("STOP"));
    EXPECT_TRUE(Answered("NOOP"));
    EXPECT_TRUE(server_->Running());
}

}  // namespace
