// The idle watchdog over a clock the test sets: whole minutes in either
// direction, more than 15 of them stop the recording and add the idle line.
#include "tests/support/MainFixture.h"
#include "tests/support/MediaFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <thread>

using namespace larkspan::test;

namespace {

constexpr TDateTime kSecond = 1.0 / 86400.0;
constexpr TDateTime kMinute = 60 * kSecond;
const std::string kIdleLine = "No activity for 15 minutes! All recordings stopped";

// A TfrmMain whose watchdog reads `now` instead of the wall clock.
struct Watched {
    explicit Watched(const std::string& ini = {}) : fixture(ini)
    {
        now = fixture->LastActivity;
        fixture->IdleClock = [this] { return now; };
    }
    long IdleLines() const
    {
        const auto lines = fixture.NewLogLines();
        return std::count(lines.begin(), lines.end(), kIdleLine);
    }
    MainFixture fixture;
    TDateTime now = 0;
};

}  // namespace

TEST(IdleWatchdog, TimerRunsEveryFifteenMinutesFromTheStart)
{
    Watched w;
    EXPECT_TRUE(w.fixture->timIdle.isActive());
    EXPECT_FALSE(w.fixture->timIdle.isSingleShot());
    EXPECT_EQ(w.fixture->timIdle.interval(), 900000);
}

struct TickCase {
    const char* name;
    TDateTime sinceLastCommand;  // clock at the tick minus LastActivity
    bool acts;
};

class IdleTick : public ::testing::TestWithParam<TickCase> {};

TEST_P(IdleTick, ActsOnMoreThanFifteenWholeMinutesEitherWay)
{
    Watched w;
    w.fixture->TouchActivity();
    w.now += GetParam().sinceLastCommand;
    w.fixture->timIdleTimer();
    EXPECT_EQ(w.IdleLines(), GetParam().acts ? 1 : 0);
    // The tick never refreshes LastActivity: the next one acts again.
    w.fixture->timIdleTimer();
    EXPECT_EQ(w.IdleLines(), GetParam().acts ? 2 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    IdleWatchdog, IdleTick,
    ::testing::Values(TickCase{"Now", 0, false},
                      TickCase{"FifteenMinutes", 15 * kMinute, false},
                      TickCase{"FifteenMinutes59", 15 * kMinute + 59 * kSecond, false},
                      TickCase{"SixteenMinutes01", 16 * kMinute + 1 * kSecond, true},
                      TickCase{"ADay", 1440 * kMinute, true},
                      TickCase{"BackFifteenMinutes59", -(15 * kMinute + 59 * kSecond), false},
                      TickCase{"BackSixteenMinutes01", -(16 * kMinute + 1 * kSecond), true},
                      // A command a minute before the clock is set an hour either way.
                      TickCase{"ClockSetForwardAnHour", 60 * kMinute + 1 * kMinute, true},
                      TickCase{"ClockSetBackAnHour", -60 * kMinute + 1 * kMinute, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(IdleWatchdog, WithNoCommandAtAllTheSecondTickAddsTheFirstLine)
{
    Watched w;
    // timIdle started a moment before start-up set LastActivity.
    const TDateTime timerStart = w.now - 300 * kSecond / 1000;
    const long expected[] = {0, 1, 2, 3};
    for (int tick = 1; tick <= 4; ++tick) {
        w.now = timerStart + tick * 15 * kMinute;
        w.fixture->timIdleTimer();
        EXPECT_EQ(w.IdleLines(), expected[tick - 1]) << "tick " << tick;
    }
}

// NOOPs from a scheduler over TCP, at most 15 minutes apart and at varying
// points between two ticks.
TEST(IdleWatchdog, ASteadyCommandStreamNeverTriggersIt)
{
    Watched w;
    Client scheduler(w.fixture->IdTCPServer1.BoundPort());
    const TDateTime start = w.now;
    TDateTime nextTick = start + 15 * kMinute;
    TDateTime lastCommand = start;
    for (int step = 0; step < 100; ++step) {
        // 7 to 15 minutes after the last command, never more.
        const TDateTime commandAt = lastCommand + (7 + step % 9) * kMinute;
        while (nextTick < commandAt) {
            w.now = nextTick;
            w.fixture->timIdleTimer();
            nextTick += 15 * kMinute;
        }
        w.now = commandAt;
        std::atomic<bool> answered{false};
        std::thread connection([&] {
            EXPECT_EQ(scheduler.Command("NOOP"), "OK");
            answered = true;
        });
        ASSERT_TRUE(ProcessEventsUntil([&] { return answered.load(); }, std::chrono::seconds(10)));
        connection.join();
        lastCommand = commandAt;
    }
    EXPECT_EQ(w.IdleLines(), 0);
    // Silence from here on: the next tick more than 15 minutes on acts.
    w.now = lastCommand + 16 * kMinute + kSecond;
    w.fixture->timIdleTimer();
    EXPECT_EQ(w.IdleLines(), 1);
}

TEST(IdleWatchdog, TheTimerRunsTheTick)
{
    Watched w;
    w.now += 17 * kMinute;
    w.fixture->timIdle.setInterval(10);
    EXPECT_TRUE(ProcessEventsUntil([&] { return w.IdleLines() > 0; }, std::chrono::seconds(10)));
}

// An idle stop is a stop without unloading: the file is finished, the graph
// stays loaded and the next START records without loading it again.
TEST(IdleWatchdog, AnIdleStopKeepsTheGraphLoaded)
{
    TempDir graphDir, out;
    // Matroska has its duration only when the recording was drained properly.
    SaveGraph(graphDir / "rec.grf", kLiveMkvGraph);
    Watched w("[Graph]\nFileName=" + (graphDir / "rec.grf") + "\n");
    ASSERT_TRUE(w.fixture->Graph) << "the graph did not load";
    IGraphBuilder* const loaded = w.fixture->Graph.get();

    w.fixture->StoreAndStart("5", out / "a.mkv");
    ASSERT_TRUE(w.fixture->Running);
    ASSERT_TRUE(ProcessEventsUntil([&] {
        std::error_code ec;
        const auto size = std::filesystem::file_size(out / "a.mkv", ec);
        return !ec && size > 20000;
    }, std::chrono::seconds(20)));

    w.now += 16 * kMinute + kSecond;
    w.fixture->timIdleTimer();
    EXPECT_FALSE(w.fixture->Running);
    EXPECT_EQ(w.IdleLines(), 1);
    EXPECT_EQ(w.fixture->Graph.get(), loaded);
    EXPECT_EQ(w.fixture->CurrentFile, out / "a.mkv");
    EXPECT_GT(MediaDurationSeconds(out / "a.mkv"), 0);

    w.fixture->StoreAndStart("6", out / "b.mkv");
    EXPECT_TRUE(w.fixture->Running);
    EXPECT_EQ(w.fixture->Graph.get(), loaded);
    w.fixture->StopRecording();
}
