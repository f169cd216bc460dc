// SPDX-License-Identifier: GPL-2.0-or-later
// A recording survives what real devices and sources do, with the real
// server:
// - a device slow to open is waited for: START is answered at its bound, the
//   log names the element still opening and its file, and the recording
//   begins once the device delivers;
// - a continuation file never touches a file that exists, and one that got
//   no data is not left behind;
// - a source that pauses longer than ResumeMaxGapSeconds is waited for, and
//   that setting has no limit unless set;
// - a source that resets again and again: GET_SIZE never falls and counts
//   every file of the recording, and every file plays with its duration;
// - STARTs on a device that never opens do not stack blocked pipelines: the
//   server's threads and descriptors stay bounded;
// - the line of a passed bound names the element that blocks, not its
//   neighbour;
// - the service status tells a recording that ended by itself.
#include "platform/os/UniqueFd.h"
#include "tests/support/Fifo.h"
#include "tests/support/LiveTsSource.h"
#include "tests/support/LogLines.h"
#include "tests/support/MainFixture.h"
#include "tests/support/MediaFile.h"
#include "tests/support/NotifySocket.h"
#include "tests/support/ProcessInfo.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TestKind.h"
#include "tests/support/Waiting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

using namespace larkspan::test;
namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// The server on a graph of its own, with the pipeline bounds shortened when
// `bounds` names some ("stateChange=1000"), and the scheduler's connection.
struct SurvivingRecorder {
    explicit SurvivingRecorder(const std::string& description, const std::string& iniMore = {},
                               const std::string& bounds = {})
        : server(ServerStart{.iniRest = Ini(description, iniMore), .environment = Environment(bounds)}),
          client(server.Port())
    {
    }

    std::string Ini(const std::string& description, const std::string& more) const
    {
        SaveGraph(graphs / "rec.grf", description);
        return "[Graph]\nFileName=" + (graphs / "rec.grf") + "\n" + more;
    }

    static std::vector<std::string> Environment(const std::string& bounds)
    {
        if (bounds.empty())
            return {};
        return {"LARKSPAN_TEST_PIPELINE_BOUNDS=" + bounds};
    }

    // GET_SIZE's reply; -1 when it is no number.
    std::int64_t Size()
    {
        const std::string reply = client.Command("GET_SIZE", kCommandBound);
        if (reply.empty() || reply.find_first_not_of("0123456789") != std::string::npos)
            return -1;
        return std::stoll(reply);
    }

    // GET_SIZE as a count: the protocol sends 200 for "nothing known" (0),
    // which a first count of fewer bytes follows without anything falling.
    std::int64_t Counted()
    {
        const std::int64_t size = Size();
        return size == 200 ? 0 : size;
    }

    bool SizeReaches(std::int64_t bytes, std::chrono::milliseconds bound = 30s)
    {
        return WaitUntil([&] { return Size() >= bytes; }, bound, 100ms);
    }

    TempDir graphs;
    TempDir out;
    ServerProcess server;
    Client client;
};

// The lines of `log` holding any of `phrases`.
std::vector<std::string> LinesHoldingAny(const std::string& log, const std::vector<std::string>& phrases)
{
    std::vector<std::string> found;
    for (const std::string& line : TextLines(log))
        if (std::any_of(phrases.begin(), phrases.end(), [&](const std::string& p) { return Has(line, p); }))
            found.push_back(line);
    return found;
}

// What a device node gives: MPEG-TS packets (the graphs here copy them as
// they come, so their payload does not matter).
std::string DevicePackets()
{
    std::string packets;
    for (int i = 0; i < 1000; ++i) {
        std::string packet(188, static_cast<char>('a' + i % 26));
        packet[0] = 0x47;
        packets += packet;
    }
    return packets;
}

// A FIFO standing in for a device that never answers; at the end a writer
// comes and goes, so that whatever still waits in its open returns and the
// server can end at once.
struct DeadDeviceNode {
    DeadDeviceNode() { MakeFifo(path); }
    ~DeadDeviceNode()
    {
        const UniqueFd writer = OpenWriteEndNow(path);
    }
    DeadDeviceNode(const DeadDeviceNode&) = delete;
    DeadDeviceNode& operator=(const DeadDeviceNode&) = delete;

    TempDir dir;
    const std::string path = dir / "dvr0";
};

// The recording's files in `dir`: every regular file there.
std::vector<std::string> FilesIn(const std::string& dir)
{
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.is_regular_file())
            files.push_back(entry.path().string());
    std::sort(files.begin(), files.end());
    return files;
}

std::string Listing(const std::vector<std::string>& files)
{
    std::string text;
    for (const std::string& file : files)
        text += file + " (" + std::to_string(FileSize(file)) + " bytes)\n";
    return text;
}

// ---------------------------------------------------------------------------
// A device slow to open: its writer comes after the bound has answered START.

struct SlowDeviceCase {
    const char* name;
    std::string bounds;  // the override; empty: the product's 5 s
    std::chrono::milliseconds answeredWithin;
    std::chrono::milliseconds writerAfter;  // from START sent
};

void PrintTo(const SlowDeviceCase& c, std::ostream* out)
{
    *out << c.name;
}

const SlowDeviceCase kSlowDevices[] = {
    {"RealBound", "", 8s, 6s},
    {"ShortBound", "stateChange=1000", 2500ms, 3s},
};

class SlowDevice : public ::testing::TestWithParam<SlowDeviceCase> {};

TEST_KIND(SlowDevice, system, threads);
TEST_P(SlowDevice, StartIsAnsweredAtTheBoundAndTheRecordingBeginsOnceTheDeviceDelivers)
{
    const SlowDeviceCase& c = GetParam();
    TempDir devices;
    const std::string fifo = devices / "dvr0";
    MakeFifo(fifo);
    SurvivingRecorder r("filesrc location=" + fifo + " ! filesink name=dump", {}, c.bounds);
    const std::string file = r.out / "show.ts";

    const auto sent = Clock::now();
    r.client.Send(Start(file) + "\n");
    EXPECT_EQ(r.client.ReadLine(kCommandBound), "OK");
    const double answered = SecondsSince(sent);
    EXPECT_LE(answered, std::chrono::duration<double>(c.answeredWithin).count()) << r.server.Log();
    // Said before the device answers.
    const auto untilWriter = std::chrono::duration_cast<std::chrono::milliseconds>(sent + c.writerAfter - Clock::now());
    EXPECT_TRUE(r.server.WaitForLog("Still opening after", std::max(untilWriter, 0ms))) << r.server.Log();
    for (const std::string& line : LinesHoldingAny(r.server.Log(), {"Still opening after"})) {
        EXPECT_TRUE(Has(line, "GstFileSrc")) << line;
        EXPECT_TRUE(Has(line, fifo)) << line;
    }

    // The device answers late, as a slow tuner locks.
    std::this_thread::sleep_until(sent + c.writerAfter);
    TFifoFeeder device(fifo, DevicePackets(), 100000);
    EXPECT_TRUE(WaitUntil([&] { return r.Size() > 200; }, 10s, 100ms))
        << "GET_SIZE stays at " << r.Size() << ", " << file << " at " << FileSize(file) << " bytes\n"
        << r.server.Log();
    EXPECT_TRUE(WaitForFileSize(file, kTakeBytes, 10s)) << FileSize(file) << " bytes\n" << r.server.Log();

    // The writer closes: the source reads to the end of what it wrote.
    device.Close();
    const std::int64_t fed = device.Fed();
    EXPECT_TRUE(WaitUntil([&] { return FileSize(file) >= fed; }, 10s))
        << FileSize(file) << " of " << fed << " bytes\n"
        << r.server.Log();
    EXPECT_EQ(r.client.Command("STOP", kCommandBound), "OK");
    EXPECT_EQ(FileSize(file), fed) << r.server.Log();
}

INSTANTIATE_TEST_SUITE_P(RecordingSurvives, SlowDevice, ::testing::ValuesIn(kSlowDevices),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Continuation files: the first free name, never a file of the user's, and
// none left without data.

const std::string kIntoMatroska = " ! tsdemux ! h264parse ! matroskamux ! filesink name=dump";
const std::string kUsersOwn = "a recording of the user's own, not to be touched\n";

TEST_KIND(ContinuationNames, system);
TEST(ContinuationNames, AnExistingFileIsLeftAsItIsAndTheNextFreeNameTaken)
{
    TLiveTsSource source;
    SurvivingRecorder r(source.HttpSourceDescription() + kIntoMatroska);
    const std::string file = r.out / "show.mkv";
    const std::string taken = r.out / "show-2.mkv";
    const std::string next = r.out / "show-3.mkv";
    WriteFile(taken, kUsersOwn);

    ASSERT_EQ(r.client.Command(Start(file), kCommandBound), "OK");
    ASSERT_TRUE(r.SizeReaches(kTakeBytes)) << r.server.Log();
    source.Reset();
    // A retry meets the refusing source before it comes back.
    const std::size_t before = source.HttpConnectionsAccepted();
    ASSERT_TRUE(WaitUntil([&] { return source.HttpConnectionsAccepted() > before; }, 20s)) << r.server.Log();
    source.Resume();

    EXPECT_TRUE(WaitForFileSize(next, kTakeBytes, 15s)) << Listing(FilesIn(r.out.Path())) << r.server.Log();
    EXPECT_EQ(r.client.Command("STOP", kCommandBound), "OK");
    EXPECT_TRUE(ReadFile(taken) == kUsersOwn) << taken << " now holds " << FileSize(taken) << " bytes\n"
                                               << r.server.Log();
    EXPECT_TRUE(ProbeMedia(file).video);
    const ProbedMedia continued = ProbeMedia(next);
    EXPECT_TRUE(continued.video) << next;
    EXPECT_GT(continued.duration, 0) << next;
}

struct NoDataRetryCase {
    const char* name;
    bool usersFileThere;  // show-2.mkv exists before the recording
};

void PrintTo(const NoDataRetryCase& c, std::ostream* out)
{
    *out << c.name;
}

const NoDataRetryCase kNoDataRetries[] = {
    {"NextNameFree", false},
    {"NextNameTaken", true},
};

class RetryWithoutData : public ::testing::TestWithParam<NoDataRetryCase> {};

TEST_KIND(RetryWithoutData, system);
TEST_P(RetryWithoutData, LeavesNoEmptyOrStreamlessFile)
{
    const NoDataRetryCase& c = GetParam();
    TLiveTsSource source;
    SurvivingRecorder r(source.HttpSourceDescription() + kIntoMatroska);
    const std::string file = r.out / "show.mkv";
    const std::string second = r.out / "show-2.mkv";
    if (c.usersFileThere)
        WriteFile(second, kUsersOwn);

    ASSERT_EQ(r.client.Command(Start(file), kCommandBound), "OK");
    ASSERT_TRUE(r.SizeReaches(kTakeBytes)) << r.server.Log();
    source.Reset();
    // Connections keep meeting the refusing source (souphttpsrc may try more
    // than once per retry): by the third, a retry has run to its failure
    // with no data.
    const std::size_t before = source.HttpConnectionsAccepted();
    ASSERT_TRUE(WaitUntil([&] { return source.HttpConnectionsAccepted() >= before + 3; }, 20s)) << r.server.Log();
    EXPECT_EQ(r.client.Command("STOP", kCommandBound), "OK");

    const std::vector<std::string> files = FilesIn(r.out.Path());
    for (const std::string& each : files) {
        EXPECT_GT(FileSize(each), 0) << Listing(files) << r.server.Log();
        if (each == file || (c.usersFileThere && each == second))
            continue;
        EXPECT_TRUE(ProbeMedia(each).video) << each << " is a continuation without a stream\n" << Listing(files);
    }
    if (c.usersFileThere) {
        EXPECT_TRUE(ReadFile(second) == kUsersOwn) << second << " now holds " << FileSize(second) << " bytes";
    }
    const ProbedMedia first = ProbeMedia(file);
    EXPECT_TRUE(first.video);
    EXPECT_GT(first.duration, 0);
}

INSTANTIATE_TEST_SUITE_P(RecordingSurvives, RetryWithoutData, ::testing::ValuesIn(kNoDataRetries),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// A source that pauses longer than ResumeMaxGapSeconds: the recording waits.

TEST_KIND(LongSourcePause, system);
TEST(LongSourcePause, TheRecordingGoesOnPastTheLongestGap)
{
    TLiveTsSource source;
    SurvivingRecorder r(source.UdpSourceDescription() + " ! queue ! filesink name=dump",
                        "ResumeAfterSourceError=1\nResumeMaxGapSeconds=2\n");
    const std::string file = r.out / "show.ts";
    ASSERT_EQ(r.client.Command(Start(file), kCommandBound), "OK");
    ASSERT_TRUE(r.SizeReaches(kTakeBytes)) << r.server.Log();

    source.Stall();
    // What was under way when the source paused has reached the writer.
    std::int64_t atPause = r.Size();
    ASSERT_TRUE(WaitUntil([&] {
        const std::int64_t now = r.Size();
        return std::exchange(atPause, now) == now;
    }, 10s, 500ms));
    // The pause: well past the 2 s gap.
    std::this_thread::sleep_for(5s);
    source.Resume();

    EXPECT_TRUE(r.SizeReaches(atPause + kTakeBytes, 15s))
        << "GET_SIZE stays at " << r.Size() << " after the pause\n"
        << r.server.Log();
    EXPECT_EQ(r.client.Command("STOP", kCommandBound), "OK");
    const std::string log = r.server.Log();
    EXPECT_FALSE(Has(log, "Recording ended")) << log;
    EXPECT_GE(FileSize(file), atPause + kTakeBytes);
    EXPECT_TRUE(ProbeMedia(file).video);
}

TEST_KIND(ResumeGapSetting, unit);
TEST(ResumeGapSetting, HasNoLimitUnlessSet)
{
    MainFixture fixture("[Graph]\nResumeAfterSourceError=1\n");
    fixture->ReadSettings();
    EXPECT_EQ(fixture->ResumeMaxGapSeconds, 0);
}

// ---------------------------------------------------------------------------
// An HTTP source that resets again and again, into Matroska: one file per
// connection.

constexpr int kResets = 6;
// How long each file is recorded into before the source resets: the retry
// that follows each reset (a second or so without data) must leave most of
// the time recorded.
constexpr auto kUpTime = 2500ms;

TEST_KIND(RepeatedResets, system);
TEST(RepeatedResets, GetSizeNeverFallsAndCountsEveryFileAndEveryFilePlays)
{
    TLiveTsSource source;
    SurvivingRecorder r(source.HttpSourceDescription() + kIntoMatroska);
    const std::string file = r.out / "show.mkv";
    const auto started = Clock::now();
    ASSERT_EQ(r.client.Command(Start(file), kCommandBound), "OK");

    // GET_SIZE every 200 ms; the source resets its connection once the
    // recording has gone on in a new file for kUpTime.
    std::int64_t last = -1;
    std::optional<std::pair<std::int64_t, std::int64_t>> fell;
    int resets = 0;
    std::vector<std::string> atReset;
    std::optional<Clock::time_point> recording;
    const auto step = [&] {
        const std::int64_t size = r.Counted();
        if (size < last && !fell)
            fell = std::pair{last, size};
        last = std::max(last, size);
        if (!recording) {
            for (const std::string& each : FilesIn(r.out.Path()))
                if (FileSize(each) > 0 && std::find(atReset.begin(), atReset.end(), each) == atReset.end())
                    recording = Clock::now();
            return false;
        }
        if (Clock::now() - *recording < kUpTime)
            return false;
        if (resets == kResets)
            return true;
        atReset = FilesIn(r.out.Path());
        source.Reset();
        source.Resume();
        ++resets;
        recording.reset();
        return false;
    };
    EXPECT_TRUE(WaitUntil(step, 90s, 200ms)) << resets << " resets\n"
                                             << Listing(FilesIn(r.out.Path())) << r.server.Log();
    const double wall = SecondsSince(started);
    ASSERT_EQ(r.client.Command("STOP", kCommandBound), "OK");

    const std::vector<std::string> files = FilesIn(r.out.Path());
    EXPECT_FALSE(fell) << "GET_SIZE fell from " << fell->first << " to " << fell->second << "\n" << r.server.Log();
    const std::int64_t after = r.Size();
    EXPECT_GE(after, last);
    std::int64_t total = 0;
    double recorded = 0;
    for (const std::string& each : files) {
        total += FileSize(each);
        const ProbedMedia media = ProbeMedia(each);
        EXPECT_TRUE(media.video) << each;
        EXPECT_GT(media.duration, 0) << each << " has no duration\n" << Listing(files);
        recorded += std::max(media.duration, 0.0);
    }
    EXPECT_NEAR(static_cast<double>(after), static_cast<double>(total), 0.01 * static_cast<double>(total))
        << Listing(files);
    EXPECT_GE(recorded, wall / 2) << recorded << " s recorded of " << wall << " s\n"
                                  << Listing(files) << r.server.Log();
}

// Key frames rarer than the connections last: most connections bring data
// but no picture the writer can begin with. The source was back all the same,
// so each reset is retried as soon as the first one was, never later and
// later while the source is up.
constexpr int kRareKeyFrames = 250;  // every 10 s
constexpr auto kShortUpTime = 500ms;
// The first retry's wait (1 s) and the pipeline's end and start, with slack;
// a back-off grown to 8 s passes it.
constexpr auto kReconnectBound = 6s;

TEST(RepeatedResets, EachResetIsRetriedSoonWhileTheSourceSendsDataWithoutAKeyFrame)
{
    TLiveTsSource source(kRareKeyFrames);
    // Little to finish in each file: its end is not what is waited for.
    SurvivingRecorder r(source.HttpSourceDescription() + kIntoMatroska, {}, "finish=1000");
    ASSERT_EQ(r.client.Command(Start(r.out / "show.mkv"), kCommandBound), "OK");
    ASSERT_TRUE(WaitUntil([&] { return source.HttpFreshRequests() == 1; }, 10s)) << r.server.Log();

    std::int64_t last = -1;
    std::optional<std::pair<std::int64_t, std::int64_t>> fell;
    for (int reset = 1; reset <= kResets; ++reset) {
        // The source sends on the connection for a while, then resets it.
        std::this_thread::sleep_for(kShortUpTime);
        const std::size_t asked = source.HttpFreshRequests();
        source.Reset();
        source.Resume();
        const auto resetAt = Clock::now();
        const bool back = WaitUntil([&] {
            const std::int64_t size = r.Counted();
            if (size < last && !fell)
                fell = std::pair{last, size};
            last = std::max(last, size);
            return source.HttpFreshRequests() > asked;
        }, kReconnectBound, 200ms);
        ASSERT_TRUE(back) << "not asked again within " << SecondsSince(resetAt) << " s of reset " << reset << "\n"
                          << r.server.Log();
    }
    EXPECT_EQ(r.client.Command("STOP", kCommandBound), "OK");
    EXPECT_FALSE(fell) << "GET_SIZE fell from " << fell->first << " to " << fell->second << "\n" << r.server.Log();
    // The scheduler's own file is there whatever came; a continuation file
    // is there only with what came into it.
    const std::vector<std::string> files = FilesIn(r.out.Path());
    for (const std::string& each : files)
        if (each != r.out / "show.mkv") {
            EXPECT_GT(FileSize(each), 0) << Listing(files);
        }
}

// ---------------------------------------------------------------------------
// STARTs on a device that never opens.

constexpr int kDeadStarts = 200;
// Threads and descriptors the server may add over the STARTs (its own
// helpers, a connection), beyond what the first blocked pipeline holds.
constexpr long kHeldSlack = 10;

TEST_KIND(DeadDevice, system);
TEST(DeadDevice, StartsDoNotStackBlockedPipelines)
{
    DeadDeviceNode device;
    SurvivingRecorder r("filesrc location=" + device.path + " ! filesink name=dump", {}, "stateChange=100");
    const pid_t pid = r.server.Pid();

    ASSERT_EQ(r.client.Command(Start(r.out / "show0.ts"), kCommandBound), "OK");
    ASSERT_EQ(r.client.Command("NOOP"), "OK");
    const long threads = StatusValue(pid, "Threads");
    const int descriptors = OpenDescriptors(pid);
    ASSERT_GT(threads, 0);
    ASSERT_GT(descriptors, 0);

    for (int i = 1; i < kDeadStarts; ++i) {
        const std::string start = Start(r.out / ("show" + std::to_string(i) + ".ts"));
        std::string reply;
        std::string noop;
        try {
            reply = r.client.Command(start, kCommandBound);
            noop = r.client.Command("NOOP");
        } catch (const std::exception& e) {
            FAIL() << "START " << i << ": " << e.what() << "\n" << r.server.Log();
        }
        ASSERT_EQ(reply, "OK") << "START " << i;
        ASSERT_EQ(noop, "OK") << "after START " << i;
        // The log is a pipe: read as a journal would, it never fills and
        // holds the server's writes up (each START adds a few lines).
        if (i % 20 == 0)
            (void)r.server.Log();
    }
    EXPECT_LE(StatusValue(pid, "Threads"), threads + kHeldSlack);
    EXPECT_LE(OpenDescriptors(pid), descriptors + kHeldSlack);
    EXPECT_TRUE(Has(r.server.Log(), "still held by an earlier run")) << r.server.Log();
    EXPECT_EQ(r.client.Command("STOP", kCommandBound), "OK");
}

// ---------------------------------------------------------------------------
// The line of a bound names the element that blocks.

TEST_KIND(BlockedSource, system);
TEST(BlockedSource, TheLineOfTheBoundNamesTheSourceAndItsFileNotItsNeighbour)
{
    DeadDeviceNode device;
    SurvivingRecorder r("filesrc location=" + device.path + " ! tsparse ! filesink name=dump", {},
                        "stateChange=1000,drain=1000");
    const std::vector<std::string> phrases{"Still opening after", "Could not start the pipeline within",
                                           "Could not stop the pipeline within", "let go"};
    ASSERT_EQ(r.client.Command(Start(r.out / "show.ts"), kCommandBound), "OK");
    EXPECT_TRUE(WaitUntil([&] { return !LinesHoldingAny(r.server.Log(), phrases).empty(); }, 10s))
        << r.server.Log();
    EXPECT_EQ(r.client.Command("STOP", kCommandBound), "OK");

    const std::vector<std::string> lines = LinesHoldingAny(r.server.Log(), phrases);
    ASSERT_FALSE(lines.empty()) << r.server.Log();
    for (const std::string& line : lines) {
        EXPECT_TRUE(Has(line, "GstFileSrc")) << line;
        EXPECT_TRUE(Has(line, device.path)) << line;
        EXPECT_FALSE(Has(line, "MpegTSParse2")) << line;
    }
}

// ---------------------------------------------------------------------------
// The service status of a recording that ended by itself.

enum class Ends { SourceGivesUp, WriterFails };

struct EndedCase {
    const char* name;
    Ends ends;
};

void PrintTo(const EndedCase& c, std::ostream* out)
{
    *out << c.name;
}

const EndedCase kEndings[] = {
    {"SourceGivesUp", Ends::SourceGivesUp},
    {"WriterFails", Ends::WriterFails},
};

// The value of the last STATUS= line the manager heard; empty when none.
std::string LastServiceStatus(const NotifySocket& manager)
{
    std::string status;
    for (const std::string& message : manager.Received())
        for (const std::string& line : TextLines(message))
            if (line.starts_with("STATUS="))
                status = line.substr(7);
    return status;
}

class EndedByItself : public ::testing::TestWithParam<EndedCase> {};

TEST_KIND(EndedByItself, system);
TEST_P(EndedByItself, TheServiceStatusSaysIdleAndThatItEnded)
{
    const EndedCase& c = GetParam();
    NotifySocket manager;
    TLiveTsSource source;
    TempDir graphs;
    TempDir out;
    std::string file = out / "show.ts";
    std::unique_ptr<TFifoReader> reader;
    if (c.ends == Ends::SourceGivesUp) {
        SaveGraph(graphs / "rec.grf", source.HttpSourceDescription() + " ! queue ! filesink name=dump");
    } else {
        // The writer's file is a FIFO whose reader goes away: its next write fails.
        SaveGraph(graphs / "rec.grf", kLiveTsGraph);
        file = out / "pipe.ts";
        MakeFifo(file);
        reader = std::make_unique<TFifoReader>(file);
    }
    ServerProcess server(manager.ServerUnderIt("[System]\nPort=0\n[Graph]\nFileName=" + (graphs / "rec.grf") +
                                               "\nResumeAfterSourceError=0\n"));
    ASSERT_TRUE(manager.WaitFor("READY=1")) << server.Log();
    Client client(ListeningPort(server.Pid()));

    ASSERT_EQ(client.Command(Start(file), kCommandBound), "OK");
    ASSERT_TRUE(manager.WaitFor("STATUS=Recording to " + file)) << ::testing::PrintToString(manager.Received());
    if (reader) {
        ASSERT_TRUE(WaitUntil([&] {
            reader->WriterCameAndWent();
            return reader->BytesRead() >= kTakeBytes;
        }, 30s)) << server.Log();
        reader.reset();
    } else {
        ASSERT_TRUE(WaitUntil([&] { return std::stoll(client.Command("GET_SIZE")) >= kTakeBytes; }, 30s, 100ms))
            << server.Log();
        source.Reset();
    }

    const auto idleAndEnded = [&] {
        const std::string status = LastServiceStatus(manager);
        return status.starts_with("Idle, listening on port") && Has(status, "ended");
    };
    EXPECT_TRUE(manager.ReadUntil(idleAndEnded, 20s))
        << "last status: " << LastServiceStatus(manager) << "\n"
        << ::testing::PrintToString(manager.Received()) << "\n"
        << server.Log();
    EXPECT_EQ(client.Command("NOOP"), "OK");
}

INSTANTIATE_TEST_SUITE_P(RecordingSurvives, EndedByItself, ::testing::ValuesIn(kEndings),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
