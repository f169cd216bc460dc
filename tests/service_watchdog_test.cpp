// SPDX-License-Identifier: GPL-2.0-or-later
// The service manager's watchdog, with this test as the manager: the real
// program pings at about half the interval from its event loop, idle and
// while it records; sends nothing without a watchdog of its own; and a wait
// that holds its main thread longer (a slow tuner, a silent Girder server)
// first extends the interval, with no ping while it lasts, and restores it
// after. In-process: the extensions' nesting and when nothing is sent.
#include "platform/pipeline/HeldDevices.h"
#include "platform/pipeline/PipelineBounds.h"
#include "platform/pipeline/PipelineSession.h"
#include "platform/os/ServiceManager.h"
#include "platform/os/ServiceWatchdog.h"
#include "platform/os/UniqueFd.h"
#include "tests/support/FakeGirderServer.h"
#include "tests/support/MediaFile.h"
#include "tests/support/NotifySocket.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TestKind.h"
#include "tests/support/Waiting.h"
#include "tuning/TunerTimeout.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <optional>
#include <ostream>
#include <utility>

using namespace larkspan::test;

namespace {

using Clock = std::chrono::steady_clock;

// The interval the tests' manager sets, short enough to see many pings.
constexpr std::chrono::microseconds kInterval{2000000};
const std::string kWatchdogUsec = "WATCHDOG_USEC=" + std::to_string(kInterval.count());

bool IsPing(const std::string& message)
{
    return message == "WATCHDOG=1";
}

// The value of the message's WATCHDOG_USEC line, if it has one.
std::optional<std::int64_t> AllowanceIn(const std::string& message)
{
    const std::string name = "WATCHDOG_USEC=";
    const auto at = ("\n" + message).find("\n" + name);
    if (at == std::string::npos)
        return std::nullopt;
    return std::stoll(message.substr(at + name.size()));
}

// The indices of the plain pings received from index from on.
std::vector<std::size_t> PingsFrom(const NotifySocket& manager, std::size_t from)
{
    std::vector<std::size_t> pings;
    for (std::size_t i = from; i < manager.Received().size(); ++i)
        if (IsPing(manager.Received()[i]))
            pings.push_back(i);
    return pings;
}

// The middle of the gaps between the pings, as they were read.
Clock::duration MedianGap(const NotifySocket& manager, const std::vector<std::size_t>& pings)
{
    std::vector<Clock::duration> gaps;
    for (std::size_t i = 1; i < pings.size(); ++i)
        gaps.push_back(manager.ReadTimes()[pings[i]] - manager.ReadTimes()[pings[i - 1]]);
    if (gaps.empty())
        return Clock::duration::zero();
    std::nth_element(gaps.begin(), gaps.begin() + gaps.size() / 2, gaps.end());
    return gaps[gaps.size() / 2];
}

// Reads until `count` plain pings have come from index from on.
bool ReadPings(NotifySocket& manager, std::size_t from, std::size_t count)
{
    return manager.ReadUntil([&] { return PingsFrom(manager, from).size() >= count; }, 40s);
}

TEST_KIND(ServiceWatchdog, system);
TEST(ServiceWatchdog, PingsAtAboutHalfTheIntervalWhileIdleAndWhileRecording)
{
    NotifySocket manager;
    const TempDir graphs, out;
    SaveGraph(graphs / "rec.grf", kLiveTsGraph);
    // WATCHDOG_PID stays unset: the child's id is not known before it starts.
    ServerProcess server(manager.ServerUnderIt("[System]\nPort=0\n[Graph]\nFileName=" + (graphs / "rec.grf") + "\n",
                                               {kWatchdogUsec}));
    ASSERT_TRUE(manager.WaitFor("READY=1")) << server.Log();
    const std::size_t ready = manager.Received().size();

    ASSERT_TRUE(ReadPings(manager, ready, 4)) << ::testing::PrintToString(manager.Received());
    // Not a burst, and well within the interval; bounds wide for a busy machine.
    const auto idleGap = MedianGap(manager, PingsFrom(manager, ready));
    EXPECT_GE(idleGap, kInterval / 4);
    EXPECT_LE(idleGap, kInterval);

    const int port = ListeningPort(server.Pid());
    ASSERT_NE(port, 0);
    Client scheduler(port);
    ASSERT_EQ(scheduler.Command("START |5|x|" + (out / "a.ts") + "|y|", 60s), "OK");
    ASSERT_TRUE(manager.WaitFor("STATUS=Recording to " + (out / "a.ts"))) << ::testing::PrintToString(manager.Received());
    const std::size_t recording = manager.Received().size();
    ASSERT_TRUE(ReadPings(manager, recording, 4)) << ::testing::PrintToString(manager.Received());
    const auto recordingGap = MedianGap(manager, PingsFrom(manager, recording));
    EXPECT_GE(recordingGap, kInterval / 4);
    EXPECT_LE(recordingGap, kInterval);
    EXPECT_GT(FileSize(out / "a.ts"), 0);
    ASSERT_EQ(scheduler.Command("STOP", 60s), "OK");
}

// Without a watchdog for this process nothing about one is sent, though
// everything else is.
struct SilenceCase {
    const char* name;
    std::vector<std::string> environment;  // beyond NOTIFY_SOCKET
};

void PrintTo(const SilenceCase& c, std::ostream* out) { *out << c.name; }
class ServiceWatchdogSilence : public ::testing::TestWithParam<SilenceCase> {};

TEST_KIND(ServiceWatchdogSilence, system);
TEST_P(ServiceWatchdogSilence, SendsNothingAboutAWatchdog)
{
    NotifySocket manager;
    ServerProcess server(manager.ServerUnderIt("[System]\nPort=0\n", GetParam().environment));
    ASSERT_TRUE(manager.WaitFor("READY=1")) << server.Log();
    // Pings would have come within this long, at the interval of the other tests.
    manager.ReadFor(std::chrono::duration_cast<std::chrono::milliseconds>(kInterval * 3 / 2));
    server.Stop(SIGTERM, 0ms);
    ASSERT_TRUE(manager.WaitFor("STOPPING=1")) << ::testing::PrintToString(manager.Received());
    for (const std::string& message : manager.Received())
        EXPECT_EQ(message.find("WATCHDOG"), std::string::npos) << message;
    EXPECT_EQ(server.WaitForExit(20s), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ServiceWatchdogSilence,
    ::testing::Values(SilenceCase{"NoInterval", {}},
                      // Meant for another process (pid 1 is never the server).
                      SilenceCase{"AnotherProcess", {kWatchdogUsec, "WATCHDOG_PID=1"}}),
    [](const auto& info) { return std::string(info.param.name); });

// A wait on the main thread longer than the interval: the manager hears the
// extension first, then nothing while the main thread waits, then the normal
// interval, and the pings go on.
struct SlowWaitCase {
    const char* name;
    // The INI text after [System]; dir holds the tuner, girderPort listens.
    std::function<std::string(const TempDir& dir, int girderPort)> ini;
    std::int64_t leastAllowanceUsec;  // the whole wait plus the interval
    // Whether the wait took place, once START is answered.
    std::function<bool(ServerProcess& server, const TempDir& dir)> waited;
};

void PrintTo(const SlowWaitCase& c, std::ostream* out) { *out << c.name; }
class ServiceWatchdogSlowWait : public ::testing::TestWithParam<SlowWaitCase> {};

TEST_KIND(ServiceWatchdogSlowWait, system);
TEST_P(ServiceWatchdogSlowWait, ExtendsTheIntervalThenRestoresIt)
{
    NotifySocket manager;
    TGirderScript silent;
    silent.silent = true;
    TFakeGirderServer girder(silent);
    const TempDir dir;
    ServerProcess server(ServerStart{.iniRest = GetParam().ini(dir, girder.Port()),
                                     .environment = {manager.Environment(), kWatchdogUsec}});
    ASSERT_TRUE(manager.WaitFor("READY=1")) << server.Log();
    const std::size_t before = manager.Received().size();

    Client scheduler(server.Port());
    ASSERT_EQ(scheduler.Command("START |7|x|" + (dir / "a.ts") + "|y|", 120s), "OK");
    EXPECT_TRUE(GetParam().waited(server, dir)) << server.Log();

    // The slow wait's extension (shorter ones come and go around the
    // pipeline's own bounded waits), then the normal interval again.
    const std::vector<std::string>& got = manager.Received();
    std::size_t extension = got.size(), restored = got.size();
    const auto found = [&] {
        extension = before;
        while (extension < got.size() && AllowanceIn(got[extension]).value_or(0) < GetParam().leastAllowanceUsec)
            ++extension;
        restored = extension + 1;
        while (restored < got.size() && !HoldsLine(got[restored], kWatchdogUsec))
            ++restored;
        return restored < got.size();
    };
    ASSERT_TRUE(manager.ReadUntil(found, 10s)) << ::testing::PrintToString(got);
    EXPECT_TRUE(HoldsLine(got[extension], "WATCHDOG=1")) << got[extension];
    EXPECT_TRUE(HoldsLine(got[restored], "WATCHDOG=1")) << got[restored];
    // The main thread was held: its loop pinged nothing meanwhile.
    for (std::size_t i = extension + 1; i < restored; ++i)
        EXPECT_FALSE(HoldsLine(got[i], "WATCHDOG=1")) << ::testing::PrintToString(got);

    EXPECT_TRUE(ReadPings(manager, restored + 1, 2)) << ::testing::PrintToString(manager.Received());
    EXPECT_EQ(scheduler.Command("NOOP"), "OK");
}

std::string SlowTuner(const TempDir& dir)
{
    const std::string path = dir / "tune.sh";
    // More than two intervals: without the extension the manager would act.
    WriteFile(path, "#!/bin/sh\nsleep 5\necho \"$@\" > \"$(dirname \"$0\")/tuned\"\n");
    ::chmod(path.c_str(), 0755);
    return path;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ServiceWatchdogSlowWait,
    ::testing::Values(
        SlowWaitCase{"Tuner",
                     [](const TempDir& dir, int) {
                         return "[ExeTuner]\nUseExeTuner=1\nExeTunerPath=" + SlowTuner(dir) + "\n";
                     },
                     std::int64_t{ExeTunerTimeout} * 1000 + kInterval.count(),
                     [](ServerProcess&, const TempDir& dir) { return ReadFile(dir / "tuned") == "7\n"; }},
        // Accepts and never answers: the handshake waits out its read.
        SlowWaitCase{"SilentGirder",
                     [](const TempDir&, int port) {
                         return "[Girder]\nUseGirder=1\nGirderHost=127.0.0.1\nGirderPort=" + std::to_string(port) +
                                "\nGirderPassword=secret\nGirderPrefix=P\nGirderIndividualNumbers=0\n";
                     },
                     // The connection and two exchanges of a write and a read, 10 s each.
                     5 * std::int64_t{10000000} + kInterval.count(),
                     [](ServerProcess& server, const TempDir&) { return server.WaitForLog("Girder error: "); }}),
    [](const auto& info) { return std::string(info.param.name); });

// Sets and unsets variables of this process for its life, then puts back
// what was there.
class ScopedEnvironment {
public:
    using Changes = std::vector<std::pair<std::string, std::optional<std::string>>>;
    explicit ScopedEnvironment(const Changes& changes)
    {
        for (const auto& [name, value] : changes) {
            const char* was = std::getenv(name.c_str());
            saved_.emplace_back(name, was ? std::optional<std::string>(was) : std::nullopt);
            Set(name, value);
        }
    }
    ~ScopedEnvironment()
    {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it)
            Set(it->first, it->second);
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    static void Set(const std::string& name, const std::optional<std::string>& value)
    {
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
    Changes saved_;
};

// This process as the one the manager watches, at 1 s.
class WatchdogExtensionTest : public ::testing::Test {
protected:
    static constexpr std::int64_t kInterval = 1000000;

    // The next message the manager reads.
    std::string Next()
    {
        const std::size_t had = manager_.Received().size();
        if (!manager_.ReadUntil([&] { return manager_.Received().size() > had; }, 10s))
            return "(nothing)";
        return manager_.Received()[had];
    }
    // The allowance of the next message, which must also ping.
    std::int64_t NextAllowance()
    {
        const std::string message = Next();
        EXPECT_TRUE(HoldsLine(message, "WATCHDOG=1")) << message;
        return AllowanceIn(message).value_or(-1);
    }

    NotifySocket manager_;
    ScopedEnvironment environment_{{{"NOTIFY_SOCKET", manager_.Path()},
                                    {"WATCHDOG_USEC", std::to_string(kInterval)},
                                    {"WATCHDOG_PID", std::nullopt}}};
};

TEST_KIND(WatchdogExtensionTest, unit, waits);
TEST_F(WatchdogExtensionTest, AllowsItsWaitThenTheIntervalAgain)
{
    ASSERT_EQ(ServiceWatchdogInterval(), std::chrono::microseconds(kInterval));
    {
        const TWatchdogExtension extension(10s);
        EXPECT_EQ(Next(), "WATCHDOG_USEC=11000000\nWATCHDOG=1");
    }
    EXPECT_EQ(Next(), "WATCHDOG_USEC=1000000\nWATCHDOG=1");
    PingServiceWatchdog();
    EXPECT_EQ(Next(), "WATCHDOG=1");
}

// A stop whose drain cannot end (a source blocked in a read) holds the main
// thread for the longer of the drain's two bounds, whichever is set higher:
// the manager allows all of it.
TEST_F(WatchdogExtensionTest, AStopsDrainIsAllowedTheLongerOfItsBounds)
{
    const TempDir dir;
    const std::string fifo = dir / "device";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    UniqueFd device(open(fifo.c_str(), O_RDWR | O_CLOEXEC));
    const TPipelineBoundsForTesting bounds({.stateChange = 500ms, .drain = 3s, .drainCap = 1ms, .finish = 1s});
    std::unique_ptr<TPipelineSession> session;
    ASSERT_EQ(TPipelineSession::Build("filesrc location=" + fifo + " ! fakesink", session), S_OK);
    ASSERT_TRUE(SUCCEEDED(session->Start()));
    manager_.ReadUntil([] { return false; }, 200ms);  // what the start sent
    const std::size_t before = manager_.Received().size();
    EXPECT_EQ(session->Stop(), S_OK);
    EXPECT_TRUE(manager_.ReadUntil([&] { return manager_.Received().size() > before; }, 10s));
    std::int64_t most = 0;
    for (std::size_t i = before; i < manager_.Received().size(); ++i)
        most = std::max(most, AllowanceIn(manager_.Received()[i]).value_or(0));
    EXPECT_GE(most, 3000000 + kInterval - 100000) << ::testing::PrintToString(manager_.Received());
    // The read ends, and the pipeline that was let go is freed before the
    // test ends: one still freed on another thread while the test program
    // ended crashed it once.
    device.Reset();
    session.reset();
    EXPECT_TRUE(ProcessEventsUntil([] { return PipelinesHoldingDevices() == 0; }, 20s));
}

// Whichever of two nested extensions ends last stays in force; the slack
// covers a busy machine between the steps.
struct NestingCase {
    const char* name;
    std::chrono::milliseconds outer, inner;
    std::int64_t innerLeast, innerMost;  // allowed when the inner one is made
    std::int64_t afterLeast, afterMost;  // allowed when it has ended
};

void PrintTo(const NestingCase& c, std::ostream* out) { *out << c.name; }
class WatchdogNesting : public WatchdogExtensionTest, public ::testing::WithParamInterface<NestingCase> {};

TEST_KIND(WatchdogNesting, unit);
TEST_P(WatchdogNesting, KeepsTheLongerInForce)
{
    const NestingCase& c = GetParam();
    {
        const TWatchdogExtension outer(c.outer);
        EXPECT_EQ(NextAllowance(), c.outer.count() * 1000 + kInterval);
        {
            const TWatchdogExtension inner(c.inner);
            const std::int64_t allowed = NextAllowance();
            EXPECT_GE(allowed, c.innerLeast);
            EXPECT_LE(allowed, c.innerMost);
        }
        const std::int64_t allowed = NextAllowance();
        EXPECT_GE(allowed, c.afterLeast);
        EXPECT_LE(allowed, c.afterMost);
    }
    EXPECT_EQ(NextAllowance(), kInterval);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WatchdogNesting,
    ::testing::Values(
        // The inner one ends well before the outer: the outer's time is left.
        NestingCase{"ShorterInside", 600s, 1s, 300000000, 601000000, 300000000, 601000000},
        // The inner one outlasts the outer: its own time, then what is left of the outer's.
        NestingCase{"LongerInside", 2s, 600s, 601000000, 601000000, 1000000, 3000000}),
    [](const auto& info) { return std::string(info.param.name); });

// Without a watchdog for this process, neither pings nor extensions send
// anything: the next message is one of another kind.
struct OffCase {
    const char* name;
    ScopedEnvironment::Changes environment;
};

void PrintTo(const OffCase& c, std::ostream* out) { *out << c.name; }
class WatchdogOff : public ::testing::TestWithParam<OffCase> {};

TEST_KIND(WatchdogOff, unit);
TEST_P(WatchdogOff, SendsNothing)
{
    NotifySocket manager;
    ScopedEnvironment::Changes environment = GetParam().environment;
    environment.emplace_back("NOTIFY_SOCKET", manager.Path());
    const ScopedEnvironment scoped(environment);
    EXPECT_EQ(ServiceWatchdogInterval(), std::nullopt);
    {
        const TWatchdogExtension extension(10s);
        PingServiceWatchdog();
    }
    NotifyServiceManager("STATUS=after");
    ASSERT_TRUE(manager.ReadUntil([&] { return !manager.Received().empty(); }, 10s));
    EXPECT_EQ(manager.Received().front(), "STATUS=after");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WatchdogOff,
    ::testing::Values(OffCase{"NoInterval", {{"WATCHDOG_USEC", std::nullopt}, {"WATCHDOG_PID", std::nullopt}}},
                      OffCase{"AnotherProcess", {{"WATCHDOG_USEC", "1000000"}, {"WATCHDOG_PID", "1"}}},
                      OffCase{"ZeroInterval", {{"WATCHDOG_USEC", "0"}, {"WATCHDOG_PID", std::nullopt}}},
                      OffCase{"NotANumber", {{"WATCHDOG_USEC", "soon"}, {"WATCHDOG_PID", std::nullopt}}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
