// SPDX-License-Identifier: GPL-2.0-or-later
// The idle watchdog over clocks the test sets: more than 15 whole minutes of
// silence on the monotonic clock stop the recording and add the idle line,
// whatever the wall clock does meanwhile.
#include "tests/support/MainFixture.h"
#include "tests/support/MediaFile.h"
#include "tests/support/TestKind.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <thread>

using namespace larkspan::test;
using namespace std::chrono_literals;

namespace {

constexpr TDateTime kSecond = 1.0 / 86400.0;
constexpr TDateTime kMinute = 60 * kSecond;
const std::string kIdleLine = "No activity for 15 minutes! All recordings stopped";

TDateTime InDays(std::chrono::milliseconds span) { return span.count() / 1000.0 * kSecond; }

// A TfrmMain whose watchdog reads `now` (the wall clock) and `elapsed` (the
// monotonic clock) instead of the system's.
struct Watched {
    explicit Watched(const std::string& ini = {}) : fixture(ini)
    {
        now = fixture->LastActivity;
        elapsed = fixture->LastActivityMonotonic;
        fixture->IdleClock = [this] { return now; };
        fixture->MonotonicClock = [this] { return elapsed; };
    }
    // Time passes: both clocks move on.
    void Pass(std::chrono::milliseconds span)
    {
        elapsed += span;
        now += InDays(span);
    }
    long IdleLines() const
    {
        const auto lines = fixture.NewLogLines();
        return std::count(lines.begin(), lines.end(), kIdleLine);
    }
    MainFixture fixture;
    TDateTime now = 0;
    std::chrono::milliseconds elapsed{0};
};

// A NOOP from the scheduler over TCP, answered while the main thread runs.
void Noop(Client& scheduler)
{
    std::atomic<bool> answered{false};
    std::thread connection([&] {
        EXPECT_EQ(scheduler.Command("NOOP"), "OK");
        answered = true;
    });
    ASSERT_TRUE(ProcessEventsUntil([&] { return answered.load(); }, 10s));
    connection.join();
}

}  // namespace

TEST_KIND(IdleWatchdog, unit, waits);
TEST(IdleWatchdog, TimerRunsEveryFifteenMinutesFromTheStart)
{
    Watched w;
    EXPECT_TRUE(w.fixture->timIdle.isActive());
    EXPECT_FALSE(w.fixture->timIdle.isSingleShot());
    EXPECT_EQ(w.fixture->timIdle.interval(), 900000);
}

struct TickCase {
    const char* name;
    std::chrono::milliseconds silence;  // monotonic time from the last command to the tick
    TDateTime wallClockSet;              // how far the wall clock was set meanwhile
    bool acts;
};

class IdleTick : public ::testing::TestWithParam<TickCase> {};

TEST_KIND(IdleTick, unit);
TEST_P(IdleTick, ActsOnMoreThanFifteenWholeMinutesOfSilence)
{
    Watched w;
    w.fixture->TouchActivity();
    w.Pass(GetParam().silence);
    w.now += GetParam().wallClockSet;
    w.fixture->timIdleTimer();
    EXPECT_EQ(w.IdleLines(), GetParam().acts ? 1 : 0);
    // The tick never refreshes the last activity: the next one acts again.
    w.fixture->timIdleTimer();
    EXPECT_EQ(w.IdleLines(), GetParam().acts ? 2 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    IdleWatchdog, IdleTick,
    ::testing::Values(TickCase{"Now", 0ms, 0, false},
                      TickCase{"FifteenMinutes", 15min, 0, false},
                      TickCase{"FifteenMinutes59", 15min + 59s, 0, false},
                      TickCase{"SixteenMinutes01", 16min + 1s, 0, true},
                      TickCase{"ADay", 24h, 0, true},
                      // A command a minute before the clock is set an hour either way.
                      TickCase{"ClockSetForwardAnHour", 1min, 60 * kMinute, false},
                      TickCase{"ClockSetBackAnHour", 1min, -60 * kMinute, false},
                      TickCase{"ClockSetBackAfterSilence", 16min + 1s, -60 * kMinute, true},
                      TickCase{"ClockSetForwardADayAfterSilence", 16min + 1s, 1440 * kMinute, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(IdleWatchdog, WithNoCommandAtAllTheSecondTickAddsTheFirstLine)
{
    Watched w;
    // timIdle started a moment before start-up set the last activity.
    const std::chrono::milliseconds timerStart = w.elapsed - 300ms;
    const long expected[] = {0, 1, 2, 3};
    for (int tick = 1; tick <= 4; ++tick) {
        w.elapsed = timerStart + tick * 15min;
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
    std::chrono::milliseconds nextTick = w.elapsed + 15min;
    std::chrono::milliseconds lastCommand = w.elapsed;
    for (int step = 0; step < 100; ++step) {
        // 7 to 15 minutes after the last command, never more.
        const std::chrono::milliseconds commandAt = lastCommand + (7 + step % 9) * 1min;
        while (nextTick < commandAt) {
            w.Pass(nextTick - w.elapsed);
            w.fixture->timIdleTimer();
            nextTick += 15min;
        }
        w.Pass(commandAt - w.elapsed);
        Noop(scheduler);
        lastCommand = commandAt;
    }
    EXPECT_EQ(w.IdleLines(), 0);
    // Silence from here on: the next tick more than 15 minutes on acts.
    w.Pass(16min + 1s);
    w.fixture->timIdleTimer();
    EXPECT_EQ(w.IdleLines(), 1);
}

TEST(IdleWatchdog, TheTimerRunsTheTick)
{
    Watched w;
    w.Pass(17min);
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
    ASSERT_TRUE(w.fixture->Running());
    ASSERT_TRUE(ProcessEventsUntil([&] {
        std::error_code ec;
        const auto size = std::filesystem::file_size(out / "a.mkv", ec);
        return !ec && size > 20000;
    }, std::chrono::seconds(20)));

    w.Pass(16min + 1s);
    w.fixture->timIdleTimer();
    EXPECT_FALSE(w.fixture->Running());
    EXPECT_EQ(w.IdleLines(), 1);
    EXPECT_EQ(w.fixture->Graph.get(), loaded);
    EXPECT_EQ(w.fixture->CurrentFile, out / "a.mkv");
    EXPECT_GT(MediaDurationSeconds(out / "a.mkv"), 0);

    w.fixture->StoreAndStart("6", out / "b.mkv");
    EXPECT_TRUE(w.fixture->Running());
    EXPECT_EQ(w.fixture->Graph.get(), loaded);
    w.fixture->StopRecording();
}

// The time zone of the process for one test.
class TimeZone {
public:
    explicit TimeZone(const char* zone)
    {
        if (const char* was = std::getenv("TZ"))
            was_ = was;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~TimeZone()
    {
        if (was_)
            ::setenv("TZ", was_->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

private:
    std::optional<std::string> was_;
};

struct ClockChange {
    const char* name;
    std::time_t instant;  // UTC seconds when Europe/Berlin changes its clocks
    TDateTime step;       // what the local clock does then
};

void PrintTo(const ClockChange& change, std::ostream* os) { *os << change.name; }

class AcrossDaylightSaving : public ::testing::TestWithParam<ClockChange> {};

TEST_KIND(AcrossDaylightSaving, unit, waits);
// A scheduler that sends a NOOP every five minutes through the change keeps
// its recording; more than 15 minutes of silence afterwards still stop it.
TEST_P(AcrossDaylightSaving, ANoopEveryFewMinutesKeepsTheRecording)
{
    const TimeZone berlin("Europe/Berlin");
    TempDir graphDir, out;
    SaveGraph(graphDir / "rec.grf", kLiveTsGraph);
    Watched w("[Graph]\nFileName=" + (graphDir / "rec.grf") + "\n");
    // The wall clock is the local time of a system clock that runs from an
    // hour before the change to an hour after it.
    const auto change = std::chrono::system_clock::from_time_t(GetParam().instant);
    auto system = change - 1h;
    const std::chrono::milliseconds start = w.elapsed;
    w.fixture->IdleClock = [&] { return LocalDateTime(system); };
    const auto pass = [&](std::chrono::milliseconds span) {
        system += span;
        w.elapsed += span;
    };
    ASSERT_NEAR(LocalDateTime(change + 1s) - LocalDateTime(change - 1s), GetParam().step + 2 * kSecond, kSecond / 2)
        << "the time zone Europe/Berlin is not installed";

    Client scheduler(w.fixture->IdTCPServer1.BoundPort());
    w.fixture->StoreAndStart("5", out / "a.ts");
    ASSERT_TRUE(w.fixture->Running());
    // NOOPs at minutes 3, 8, ... 118; ticks at minutes 1, 16, ... 106. The
    // tick at minute 61 comes three minutes after a NOOP from the other side
    // of the change, an hour away on the wall clock.
    bool wallClockJumped = false;
    for (int minute = 1; minute <= 118; ++minute) {
        pass(1min);
        if (minute % 5 == 3)
            Noop(scheduler);
        if (minute % 15 == 1) {
            wallClockJumped |= std::abs(w.fixture->IdleClock() - w.fixture->LastActivity) > 15 * kMinute;
            w.fixture->timIdleTimer();
            ASSERT_TRUE(w.fixture->Running()) << "stopped " << minute << " minutes after the start";
        }
    }
    EXPECT_TRUE(wallClockJumped);
    EXPECT_EQ(w.IdleLines(), 0);
    EXPECT_EQ(w.elapsed - start, 118min);
    // It really records: the file grows.
    EXPECT_TRUE(WaitForFileSize(out / "a.ts", 20000, 20s));

    // Silence after the last NOOP at minute 118.
    pass(15min + 59s);
    w.fixture->timIdleTimer();
    EXPECT_TRUE(w.fixture->Running());
    pass(2s);
    w.fixture->timIdleTimer();
    EXPECT_FALSE(w.fixture->Running());
    EXPECT_EQ(w.IdleLines(), 1);
}

INSTANTIATE_TEST_SUITE_P(IdleWatchdog, AcrossDaylightSaving,
                         ::testing::Values(ClockChange{"Begins", 1774746000, 60 * kMinute},   // 2026-03-29 01:00 UTC
                                           ClockChange{"Ends", 1792890000, -60 * kMinute}),  // 2026-10-25 01:00 UTC
                         [](const auto& info) { return std::string(info.param.name); });
