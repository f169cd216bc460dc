// SPDX-License-Identifier: GPL-2.0-or-later
// The session's moves beyond its table's cases (tests/pipeline_session_test.cpp):
// - Move catches a move its table does not list;
// - what a helper thread asks of the main loop runs there, merged, and
//   never once the one who asked is gone;
// - a run waiting for a held device begins as soon as the device comes
//   free, and one whose device opens late as soon as it opens: both are
//   heard as they happen, not looked for.
#include "platform/pipeline/HeldDevices.h"
#include "platform/pipeline/MainLoopWake.h"
#include "platform/pipeline/PipelineBounds.h"
#include "platform/pipeline/PipelineSession.h"
#include "platform/log/PlatformLog.h"
#include "platform/os/MainThread.h"
#include "platform/os/UniqueFd.h"
#include "tests/support/LogLines.h"
#include "tests/support/ProcessInfo.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestKind.h"
#include "tests/support/Waiting.h"

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <iterator>
#include <mutex>
#include <thread>
#include <vector>

using namespace larkspan::test;

namespace {

using namespace std::chrono_literals;
using SS = TSessionState;
using Clock = std::chrono::steady_clock;

constexpr SS kAllStates[] = {SS::Built,  SS::WaitingForDevice, SS::Starting, SS::Running,    SS::Draining,
                             SS::Stopped, SS::LetGo,           SS::Failed,   SS::SourceEnded};

// The log lines PlatformLog gets while it lives.
class CapturedLog {
public:
    CapturedLog()
    {
        PlatformLog::RouteForTesting([this](const std::string& line) {
            const std::lock_guard lock(mutex_);
            lines_.push_back(line);
        });
    }
    ~CapturedLog() { PlatformLog::RouteForTesting(nullptr); }

    std::vector<std::string> Lines()
    {
        const std::lock_guard lock(mutex_);
        return lines_;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

TEST_KIND(SessionMoves, unit);
TEST(SessionMoves, EveryMoveTheTableDoesNotListIsCaughtAndNoOtherIs)
{
    for (const SS from : kAllStates) {
        for (const SS to : kAllStates) {
            if (from == to)
                continue;  // no move: Move does nothing
            const std::string move = std::string(SessionStateName(from)) + " to " + SessionStateName(to);
            if (SessionTransitionListed(from, to)) {
                CapturedLog log;
                EXPECT_TRUE(CheckSessionMove(from, to)) << move;
                EXPECT_TRUE(log.Lines().empty()) << move;
                continue;
            }
#ifdef NDEBUG
            CapturedLog log;
            EXPECT_FALSE(CheckSessionMove(from, to)) << move;
            const std::vector<std::string> lines = log.Lines();
            ASSERT_EQ(lines.size(), 1u) << move;
            EXPECT_EQ(lines[0], "A pipeline session moved from " + move + ", a move its table does not list");
#else
            EXPECT_DEATH(CheckSessionMove(from, to), "does not list") << move;
#endif
        }
    }
}

TEST(SessionMoves, NothingLeavesTheEndsAndFailedIsNeverLetGo)
{
    for (const SS to : kAllStates) {
        EXPECT_FALSE(SessionTransitionListed(SS::Stopped, to)) << SessionStateName(to);
        EXPECT_FALSE(SessionTransitionListed(SS::LetGo, to)) << SessionStateName(to);
    }
    EXPECT_FALSE(SessionTransitionListed(SS::Failed, SS::LetGo));
}

TEST(SessionMoves, TheSourcesDeviceIsWhatTheyReadWhateverTheElement)
{
    const struct {
        std::string description;
        std::string device;
    } cases[] = {
        {"filesrc location=/tmp/dvr0 ! fakesink", "/tmp/dvr0"},
        {"urisourcebin uri=file:///tmp/dvr%201 ! fakesink", "/tmp/dvr 1"},
        {"videotestsrc ! fakesink", ""},
    };
    for (const auto& c : cases) {
        std::unique_ptr<TPipelineSession> session;
        ASSERT_EQ(TPipelineSession::Build(c.description, session), S_OK) << c.description;
        EXPECT_EQ(session->SourceDevice(), c.device) << c.description;
    }
}

// ---------------------------------------------------------------------------

TEST_KIND(MainLoopWakeTest, unit, threads);
TEST(MainLoopWakeTest, PostsFromHelpersRunOnTheMainThreadMergedAndNoneAfterTheWakeIsGone)
{
    std::atomic<int> onMain{0};
    std::atomic<int> elsewhere{0};
    auto wake = std::make_unique<TMainLoopWake>([&] { ++(MainThread::IsMainThread() ? onMain : elsewhere); });
    const std::function<void()> post = wake->Poster();
    std::vector<std::thread> helpers;
    for (int t = 0; t < 8; ++t)
        helpers.emplace_back([&] {
            for (int i = 0; i < 100; ++i)
                post();
        });
    for (std::thread& helper : helpers)
        helper.join();
    EXPECT_TRUE(ProcessEventsUntil([&] { return onMain > 0; }, 10s));
    ProcessEventsUntil([] { return false; }, 100ms);
    // 800 posts, merged into a call or a few: never one call per post.
    EXPECT_LT(onMain.load(), 100);
    EXPECT_EQ(elsewhere.load(), 0);

    const int before = onMain.load();
    post();
    wake.reset();
    std::thread late([&] { post(); });
    late.join();
    ProcessEventsUntil([] { return false; }, 200ms);
    EXPECT_EQ(onMain.load(), before);
}

// ---------------------------------------------------------------------------
// How soon a run begins once what it waits for is there, median of 20.

enum class Awaits { AHeldDevice, ADeviceThatOpensLate };

struct BeginCase {
    const char* name;
    Awaits awaits;
};

void PrintTo(const BeginCase& c, std::ostream* out)
{
    *out << c.name;
}

const BeginCase kBegins[] = {
    {"AHeldDeviceComesFree", Awaits::AHeldDevice},
    {"ADeviceThatOpensLate", Awaits::ADeviceThatOpensLate},
};

constexpr int kRounds = 20;
constexpr auto kBeginsWithin = 50ms;

class RunBegins : public ::testing::TestWithParam<BeginCase> {
protected:
    void SetUp() override
    {
        PlatformLog::RouteForTesting([](const std::string&) {});
        ASSERT_EQ(mkfifo(fifo_.c_str(), 0600), 0);
    }
    void TearDown() override
    {
        {
            const UniqueFd end(open(fifo_.c_str(), O_RDWR | O_CLOEXEC));
        }
        EXPECT_TRUE(ProcessEventsUntil([] { return PipelinesHoldingDevices() == 0; }, 20s));
        PlatformLog::RouteForTesting(nullptr);
    }

    // One round: from the moment what the run waits for is there to the
    // moment the session runs. It comes `after` the start: the rounds spread
    // it over the time, as a device comes whenever it comes.
    Clock::duration Round(Awaits awaits, std::chrono::milliseconds after)
    {
        const std::string description = "filesrc location=" + fifo_ + " ! fakesink";
        // A writer that sends nothing: the device is open, and silent.
        UniqueFd writer;
        std::atomic<Clock::rep> freedAt{0};
        if (awaits == Awaits::AHeldDevice) {
            writer = UniqueFd(open(fifo_.c_str(), O_RDWR | O_CLOEXEC));
            // An earlier run, let go in its read: it holds the device.
            std::unique_ptr<TPipelineSession> earlier;
            EXPECT_EQ(TPipelineSession::Build(description, earlier), S_OK);
            EXPECT_TRUE(SUCCEEDED(earlier->Start()));
            EXPECT_TRUE(ProcessEventsUntil([] { return SomeThreadWaitsInAPipeRead(); }, 20s));
            const TPipelineBoundsForTesting bounds(
                {.stateChange = 200ms, .drain = 200ms, .drainCap = 200ms, .finish = 200ms});
            EXPECT_EQ(earlier->Stop(), S_OK);
            EXPECT_EQ(earlier->State(), SS::LetGo);
            // On the thread that frees it, when it is freed.
            g_object_weak_ref(
                G_OBJECT(earlier->Pipeline()),
                [](gpointer at, GObject*) {
                    static_cast<std::atomic<Clock::rep>*>(at)->store(Clock::now().time_since_epoch().count());
                },
                &freedAt);
        }
        std::unique_ptr<TPipelineSession> session;
        EXPECT_EQ(TPipelineSession::Build(description, session), S_OK);
        Clock::time_point ranAt{};
        session->OnChanged([&] {
            if (session->State() == SS::Running)
                ranAt = Clock::now();
        });
        {
            const TPipelineBoundsForTesting bounds({.stateChange = 100ms});
            EXPECT_EQ(session->Start(), S_FALSE);
        }
        EXPECT_TRUE(session->Opening()) << SessionStateName(session->State());
        ProcessEventsUntil([] { return false; }, after);
        Clock::time_point thereAt;
        if (awaits == Awaits::AHeldDevice) {
            // One block: the earlier run reads it, ends and is freed.
            const std::string block(4096, 'x');
            EXPECT_EQ(write(writer.Get(), block.data(), block.size()), 4096);
            EXPECT_TRUE(ProcessEventsUntil([&] { return freedAt.load() != 0; }, 20s));
            thereAt = Clock::time_point(Clock::duration(freedAt.load()));
        } else {
            thereAt = Clock::now();
            writer = UniqueFd(open(fifo_.c_str(), O_RDWR | O_CLOEXEC));
        }
        EXPECT_TRUE(ProcessEventsUntil([&] { return session->State() == SS::Running; }, 20s))
            << SessionStateName(session->State());
        writer.Reset();  // end-of-stream: the session ends by itself, and stops at once
        EXPECT_TRUE(ProcessEventsUntil([&] { return session->State() == SS::SourceEnded; }, 20s));
        EXPECT_EQ(session->Stop(), S_OK);
        session.reset();
        EXPECT_TRUE(ProcessEventsUntil([] { return PipelinesHoldingDevices() == 0; }, 20s));
        return ranAt - thereAt;
    }

    TempDir dir_;
    const std::string fifo_ = dir_ / "device";
};

TEST_KIND(RunBegins, unit, waits);
TEST_P(RunBegins, WithinFiftyMillisecondsOfWhatItWaitsForMedianOfTwenty)
{
    std::vector<double> ms;
    for (int round = 0; round < kRounds; ++round)
        ms.push_back(std::chrono::duration<double, std::milli>(Round(GetParam().awaits, round * 5ms)).count());
    std::sort(ms.begin(), ms.end());
    const double median = (ms[kRounds / 2 - 1] + ms[kRounds / 2]) / 2;
    std::string all;
    for (const double each : ms)
        all += std::to_string(each) + " ";
    const double within = std::chrono::duration<double, std::milli>(kBeginsWithin).count();
    EXPECT_LT(median, within) << all;
    RecordProperty("median_ms", std::to_string(median));
}

INSTANTIATE_TEST_SUITE_P(Sessions, RunBegins, ::testing::ValuesIn(kBegins),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
