// SPDX-License-Identifier: GPL-2.0-or-later
// The account of each recording in the real server's log: one line when it
// begins and one when it ends, saying by what (a command, the idle watchdog,
// Exit or SIGTERM, the source, the writer), after how long, and what it
// cost: the bytes its files hold on disk, the files, the gaps.
#include "app/Main.h"
#include "tests/support/AccountLines.h"
#include "tests/support/Fifo.h"
#include "tests/support/FileSize.h"
#include "tests/support/GraphFile.h"
#include "tests/support/LiveTsSource.h"
#include "tests/support/LogLines.h"
#include "tests/support/MainFixture.h"
#include "tests/support/MediaFile.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/SmallDisk.h"
#include "tests/support/TestKind.h"
#include "tests/support/Waiting.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <optional>
#include <regex>
#include <thread>

using namespace larkspan::test;
using namespace std::chrono_literals;

// Named: the unity build puts test files together.
namespace recording_account {

using Clock = std::chrono::steady_clock;

// What an end line says after the file, read back.
struct EndLine {
    std::string by;     // "STOP", "itself", ...
    double seconds = -1;
    std::string because;  // ended by itself: the part before "; "
    std::int64_t bytes = -1;
    int files = 0;
    std::string fileList;  // "(a.mkv, a-2.mkv)" or ""
    int gaps = 0;
    double lost = 0;
};

std::optional<EndLine> ParseEnd(const std::string& line, const std::string& file)
{
    static const std::regex pattern(
        R"( ended by (.+) after (?:(\d+):)?(\d+):(\d\d)\.(\d): (?:(.*); )?([\d,]+) bytes in (\d+) files?( \([^)]*\))?)"
        R"((?:, (\d+) gaps?, ([\d.]+) s without data)?$)");
    const std::string head = "Recording into " + file;
    if (!line.starts_with(head))
        return std::nullopt;
    std::smatch m;
    const std::string rest = line.substr(head.size());
    if (!std::regex_match(rest, m, pattern))
        return std::nullopt;
    EndLine end;
    end.by = m[1];
    end.seconds = (m[2].matched ? std::stod(m[2]) * 3600 : 0) + std::stod(m[3]) * 60 + std::stod(m[4]) +
                  std::stod(m[5]) / 10;
    end.because = m[6];
    std::string digits = m[7];
    std::erase(digits, ',');
    end.bytes = std::stoll(digits);
    end.files = std::stoi(m[8]);
    end.fileList = m[9].matched ? std::string(m[9]).substr(1) : "";
    if (m[10].matched) {
        end.gaps = std::stoi(m[10]);
        end.lost = std::stod(m[11]);
    }
    return end;
}

// The one end line for file in log; fails the test when there is not exactly one.
std::optional<EndLine> TheEndLine(const std::string& log, const std::string& file)
{
    std::optional<EndLine> found;
    int count = 0;
    for (const std::string& line : AccountLines(log)) {
        if (!line.starts_with("Recording into " + file + " ended by "))
            continue;
        ++count;
        found = ParseEnd(line, file);
        EXPECT_TRUE(found) << "not read: " << line;
    }
    EXPECT_EQ(count, 1) << log;
    return count == 1 ? found : std::nullopt;
}

// The index of the first line of log holding part; npos when none.
std::size_t LineOf(const std::string& log, const std::string& part)
{
    const std::vector<std::string> lines = TextLines(log);
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (Has(lines[i], part))
            return i;
    return std::string::npos;
}

struct Server {
    explicit Server(const std::string& description, const std::string& iniMore = {},
                    std::vector<std::string> environment = {})
        : server(ServerStart{.iniRest = GraphIni(graphDir, description, iniMore), .environment = std::move(environment)}),
          client(server.Port())
    {
    }
    std::int64_t Size() { return std::stoll(client.Command("GET_SIZE")); }
    bool SizeReaches(std::int64_t bytes, std::chrono::seconds within = 30s)
    {
        return WaitUntil([&] { return Size() >= bytes; }, within, 100ms);
    }

    TempDir graphDir;
    TempDir out;
    ServerProcess server;
    Client client;
};

enum class End { Stop, Switch, Start, Sigterm, Sigint, IdleWatchdog };

struct EndCase {
    const char* name;
    End end;
    const char* by;  // what the line says ended it; "SWITCH to " names the next file
};

void PrintTo(const EndCase& c, std::ostream* out)
{
    *out << c.name;
}

const EndCase kEnds[] = {
    {"Stop", End::Stop, "STOP"},
    {"Switch", End::Switch, "SWITCH to "},
    {"Start", End::Start, "START"},
    {"Sigterm", End::Sigterm, "SIGTERM"},
    {"Sigint", End::Sigint, "SIGINT"},
    {"IdleWatchdog", End::IdleWatchdog, "the idle watchdog"},
};

class RecordingAccount : public ::testing::TestWithParam<EndCase> {};

TEST_KIND(RecordingAccount, system);
TEST_P(RecordingAccount, TheEndLineSaysByWhatAndTheBytesOnDisk)
{
    const EndCase& c = GetParam();
    // The watchdog's minute shortened to 150 ms: it acts after 2.4 s without a command.
    Server s(kLiveTsGraph, {},
             c.end == End::IdleWatchdog ? std::vector<std::string>{"LARKSPAN_TEST_IDLE_MINUTE=150"}
                                        : std::vector<std::string>{});
    const std::string file = s.out / "news.ts";
    const std::string next = s.out / "next.ts";
    ASSERT_EQ(s.client.Command(Start(file, "5"), kCommandBound), "OK");
    const auto started = Clock::now();
    ASSERT_TRUE(s.SizeReaches(kTakeBytes)) << s.server.Log();
    switch (c.end) {
    case End::Stop:
        ASSERT_EQ(s.client.Command("STOP", kCommandBound), "OK");
        break;
    case End::Switch:
        ASSERT_EQ(s.client.Command("SWITCH 6|" + next, kCommandBound), "OK");
        break;
    case End::Start:
        ASSERT_EQ(s.client.Command(Start(next, "6"), kCommandBound), "OK");
        break;
    case End::Sigterm:
        ASSERT_EQ(s.server.Stop(SIGTERM, 30s), 0);
        break;
    case End::Sigint:
        ASSERT_EQ(s.server.Stop(SIGINT, 30s), 0);
        break;
    case End::IdleWatchdog:
        ASSERT_TRUE(s.server.WaitForLog("No activity for 15 minutes!", 30s)) << s.server.Log();
        ASSERT_TRUE(s.server.WaitForLog("Recording into " + file + " ended by ", 30s)) << s.server.Log();
        break;
    }
    const double took = std::chrono::duration<double>(Clock::now() - started).count();
    const std::string log = s.server.Log();
    const std::string by = c.end == End::Switch ? c.by + next : c.by;

    const std::size_t began = LineOf(log, "Recording into " + file + " began: channel 5");
    ASSERT_NE(began, std::string::npos) << log;
    const std::optional<EndLine> end = TheEndLine(log, file);
    ASSERT_TRUE(end);
    EXPECT_LT(began, LineOf(log, "Recording into " + file + " ended by "));
    EXPECT_EQ(end->by, by);
    EXPECT_GT(end->seconds, 0);
    EXPECT_LE(end->seconds, took + 0.2);
    EXPECT_EQ(end->because, "");
    EXPECT_EQ(end->bytes, FileSize(file));
    EXPECT_EQ(end->files, 1);
    EXPECT_EQ(end->gaps, 0);
    if (c.end == End::Switch || c.end == End::Start) {
        // The next recording has its own account.
        EXPECT_TRUE(s.server.WaitForLog("Recording into " + next + " began: channel 6")) << s.server.Log();
        EXPECT_EQ(s.client.Command("STOP", kCommandBound), "OK");
    }
}

INSTANTIATE_TEST_SUITE_P(Ways, RecordingAccount, ::testing::ValuesIn(kEnds),
                         [](const auto& info) { return std::string(info.param.name); });

// A device whose writer goes, with resume off: ended by itself, "the source
// ended", no failure; the bytes are the file's.
TEST_KIND(RecordingAccountBySource, system);
TEST(RecordingAccountBySource, TheSourceEnded)
{
    TempDir dev;
    const std::string fifo = dev / "dvr";
    MakeFifo(fifo);
    Server s("filesrc location=" + fifo + " ! queue ! filesink name=dump", "ResumeAfterSourceError=0\n");
    const std::string file = s.out / "film.raw";
    UniqueFd writer(open(fifo.c_str(), O_RDWR | O_CLOEXEC));
    ASSERT_TRUE(writer);
    ASSERT_EQ(s.client.Command(Start(file), kCommandBound), "OK");
    // Whole blocks: filesrc reads a FIFO 4096 bytes at a time.
    constexpr std::int64_t kFed = 12 * 4096;
    const std::string block(kFed, 'x');
    ASSERT_EQ(write(writer.Get(), block.data(), block.size()), kFed);
    ASSERT_TRUE(s.SizeReaches(kFed)) << s.server.Log();
    writer.Reset();
    ASSERT_TRUE(s.server.WaitForLog("Recording into " + file + " ended by itself after ")) << s.server.Log();
    const std::string log = s.server.Log();
    const std::optional<EndLine> end = TheEndLine(log, file);
    ASSERT_TRUE(end);
    EXPECT_TRUE(end->because.starts_with("the source ended (")) << end->because;
    EXPECT_EQ(end->bytes, kFed);
    EXPECT_EQ(end->files, 1);
    EXPECT_FALSE(Has(log, "failed")) << log;
    // The STOP after it says nothing more.
    ASSERT_EQ(s.client.Command("STOP", kCommandBound), "OK");
    EXPECT_EQ(AccountLines(s.server.Log()).size(), 2u) << s.server.Log();
}

// A full disk: ended by itself, by the writer.
TEST(RecordingAccountBySource, TheWriterFailed)
{
    TempDir mountPoint;
    const SmallDisk disk(mountPoint.Path(), "200k");
    if (!disk.Mounted())
        GTEST_SKIP() << "mounting a small tmpfs needs root";
    Server s(kLiveTsGraph);
    const std::string file = mountPoint / "a.ts";
    ASSERT_EQ(s.client.Command(Start(file), kCommandBound), "OK");
    ASSERT_TRUE(s.server.WaitForLog("Recording into " + file + " ended by itself after ", 30s)) << s.server.Log();
    ASSERT_EQ(s.client.Command("STOP", kCommandBound), "OK");
    const std::optional<EndLine> end = TheEndLine(s.server.Log(), file);
    ASSERT_TRUE(end);
    EXPECT_TRUE(end->because.starts_with("the writer failed (")) << end->because;
    EXPECT_TRUE(Has(end->because, "No space left")) << end->because;
    EXPECT_EQ(end->bytes, FileSize(file));
}

// A source that fails twice and returns: the end line counts the gaps and
// their time (within half a second of what the source was away), and names
// every file of the recording, whose bytes it adds up.
TEST(RecordingAccountBySource, GapsAndFilesAreCounted)
{
    TLiveTsSource source;
    Server s(source.HttpSourceDescription() + " ! tsdemux ! h264parse ! matroskamux ! filesink name=dump");
    const std::string file = s.out / "film.mkv";
    ASSERT_EQ(s.client.Command(Start(file), kCommandBound), "OK");
    ASSERT_TRUE(s.SizeReaches(kTakeBytes)) << s.server.Log();
    double away = 0;
    for (int gap = 1; gap <= 2; ++gap) {
        const std::size_t fresh = source.HttpFreshRequests();
        source.Reset();
        const auto reset = Clock::now();
        std::this_thread::sleep_for(1500ms);
        source.Resume();
        ASSERT_TRUE(WaitUntil([&] { return source.HttpFreshRequests() > fresh; }, 30s, 5ms));
        away += std::chrono::duration<double>(Clock::now() - reset).count();
        const std::string resumed = "Recording resumed: ";
        ASSERT_TRUE(WaitUntil([&] {
            const std::string log = s.server.Log();
            std::size_t n = 0;
            for (std::size_t at = log.find(resumed); at != std::string::npos; at = log.find(resumed, at + 1))
                ++n;
            return n >= static_cast<std::size_t>(gap);
        }, 30s)) << s.server.Log();
        ASSERT_TRUE(s.SizeReaches(s.Size() + kTakeBytes)) << s.server.Log();
    }
    ASSERT_EQ(s.client.Command("STOP", kCommandBound), "OK");
    const std::optional<EndLine> end = TheEndLine(s.server.Log(), file);
    ASSERT_TRUE(end);
    const std::string second = s.out / "film-2.mkv";
    const std::string third = s.out / "film-3.mkv";
    EXPECT_EQ(end->by, "STOP");
    EXPECT_EQ(end->files, 3);
    EXPECT_EQ(end->fileList, "(film.mkv, film-2.mkv, film-3.mkv)");
    EXPECT_EQ(end->bytes, FileSize(file) + FileSize(second) + FileSize(third));
    EXPECT_EQ(end->gaps, 2);
    EXPECT_NEAR(end->lost, away, 0.5) << s.server.Log();
}

// A device slow to open: "began" says how long it took, and comes before
// any line about the recording's data.
TEST(RecordingAccountBySource, BeganComesFirstForASlowDevice)
{
    TempDir dev;
    const std::string fifo = dev / "dvr";
    MakeFifo(fifo);
    Server s("filesrc location=" + fifo + " ! queue ! filesink name=dump", {},
             {"LARKSPAN_TEST_PIPELINE_BOUNDS=stateChange=500,quiet=1000"});
    const std::string file = s.out / "late.raw";
    ASSERT_EQ(s.client.Command(Start(file), kCommandBound), "OK");
    std::this_thread::sleep_for(3s);
    UniqueFd writer(open(fifo.c_str(), O_RDWR | O_CLOEXEC));
    ASSERT_TRUE(writer);
    const std::string block(4096, 'x');
    ASSERT_EQ(write(writer.Get(), block.data(), block.size()), 4096);
    ASSERT_TRUE(s.server.WaitForLog("Recording into " + file + " began after ")) << s.server.Log();
    // Quiet for longer than the bound: a stall after the beginning is said.
    ASSERT_TRUE(s.server.WaitForLog("No data into " + file)) << s.server.Log();
    ASSERT_EQ(write(writer.Get(), block.data(), block.size()), 4096);
    ASSERT_TRUE(s.server.WaitForLog("Data into " + file + " again after ")) << s.server.Log();
    ASSERT_EQ(s.client.Command("STOP", kCommandBound), "OK");
    const std::string log = s.server.Log();
    const std::size_t began = LineOf(log, "Recording into " + file + " began after ");
    EXPECT_LT(began, LineOf(log, "No data into "));
    EXPECT_LT(began, LineOf(log, "Data into "));
    const std::string line = TextLines(log)[began];
    const double opened = std::stod(line.substr(line.find(" began after ") + 13));
    EXPECT_GE(opened, 2.9) << line;
    EXPECT_TRUE(line.ends_with(" s: channel 5")) << line;
    const std::optional<EndLine> end = TheEndLine(log, file);
    ASSERT_TRUE(end);
    EXPECT_EQ(end->bytes, 8192);
}

// The idle watchdog and Exit end a recording in process; the line names them.
TEST_KIND(RecordingAccountInProcess, unit, threads);
TEST(RecordingAccountInProcess, TheIdleWatchdogAndExitAreNamed)
{
    TempDir graphDir, out;
    SaveGraph(graphDir / "rec.grf", kLiveTsGraph);
    const std::string ini = "[Graph]\nFileName=" + (graphDir / "rec.grf") + "\n";
    LogMark mark;
    {
        MainFixture fixture(ini);
        std::chrono::milliseconds elapsed = fixture->LastActivityMonotonic;
        fixture->MonotonicClock = [&] { return elapsed; };
        fixture->StoreAndStart("5", out / "a.ts");
        ASSERT_TRUE(ProcessEventsUntil([&] { return FileSize(out / "a.ts") > kTakeBytes; }, 30s));
        elapsed += 16min + 1s;
        fixture->timIdleTimer();
        const auto ended = fixture.NewLogLines("Recording into " + (out / "a.ts") + " ended by the idle watchdog after ");
        ASSERT_EQ(ended.size(), 1u);
        const std::optional<EndLine> end = ParseEnd(ended[0], out / "a.ts");
        ASSERT_TRUE(end) << ended[0];
        EXPECT_EQ(end->by, "the idle watchdog");
        EXPECT_EQ(end->bytes, FileSize(out / "a.ts"));
        EXPECT_EQ(end->files, 1);

        elapsed = fixture->LastActivityMonotonic;
        fixture->StoreAndStart("6", out / "b.ts");
        ASSERT_TRUE(ProcessEventsUntil([&] { return FileSize(out / "b.ts") > kTakeBytes; }, 30s));
    }
    EXPECT_EQ(mark.NewLines("Recording into " + (out / "b.ts") + " began: channel 6").size(), 1u);
    EXPECT_EQ(mark.NewLines("Recording into " + (out / "b.ts") + " ended by Exit after ").size(), 1u);
}

}  // namespace recording_account
