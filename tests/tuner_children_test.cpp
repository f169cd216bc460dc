// SPDX-License-Identifier: GPL-2.0-or-later
// What a tuner program leaves running, through the real server: a child
// that holds the tuner's output and keeps writing a line every 5 ms, as zap
// programs do. Every way the program ends is status 0 however many such
// children still write; tunes add no thread and no descriptor beyond the
// pipes that living children hold; a START goes on as soon as the tuner
// itself has ended.
#include "tests/support/FakeStatusNotifierWatcher.h"
#include "tests/support/LeftBehind.h"
#include "tests/support/ProcessInfo.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/SessionBus.h"
#include "tests/support/TestKind.h"
#include "tests/support/TrayMenu.h"
#include "tests/support/Waiting.h"
#include "tests/support/XDesktop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <thread>

using namespace larkspan::test;
using namespace std::chrono_literals;

namespace {

// A tuner that leaves a ticking writer behind and says it tuned; with
// notesItsEnd, it last notes the wall-clock time of its end in
// "ended.CHANNEL".
std::string LeavingTuner(const TempDir& dir, const LeftBehind& left, bool notesItsEnd = false)
{
    const std::string path = dir / "tune.sh";
    std::string script = "#!/bin/sh\n" + left.StartLineOfSessionLeader(TickingWriter()) + "echo \"tuned $1\"\n";
    if (notesItsEnd)
        script += "date +%s%N > '" + dir.Path() + "ended.'\"$1\"\n";
    WriteFile(path, script);
    ::chmod(path.c_str(), 0755);
    return path;
}

std::string TunerIni(const std::string& tuner)
{
    return "[ExeTuner]\nUseExeTuner=1\nExeTunerPath=" + tuner + "\n";
}

// Reads the server's log on a thread of its own while the test talks to it,
// so that the children's lines never fill the server's standard error and
// hold it up; says whether `awaited` has come. Only this thread touches the
// server until Stop.
class ServerLogReader {
public:
    ServerLogReader(ServerProcess& server, std::string awaited = {})
        : awaited_(std::move(awaited)), thread_([this, &server](std::stop_token stop) { Read(server, stop); })
    {
    }
    ~ServerLogReader() { Stop(); }
    ServerLogReader(const ServerLogReader&) = delete;
    ServerLogReader& operator=(const ServerLogReader&) = delete;

    bool WaitForAwaited(std::chrono::milliseconds bound)
    {
        std::unique_lock lock(mutex_);
        return seen_.wait_for(lock, bound, [&] { return awaitedSeen_; });
    }
    void Stop()
    {
        if (!thread_.joinable())
            return;
        thread_.request_stop();
        thread_.join();
    }

private:
    void Read(ServerProcess& server, const std::stop_token& stop)
    {
        std::size_t searched = 0;
        while (!stop.stop_requested()) {
            const std::string log = server.Log();
            if (!awaited_.empty() && log.find(awaited_, searched) != std::string::npos) {
                {
                    std::lock_guard lock(mutex_);
                    awaitedSeen_ = true;
                }
                seen_.notify_all();
            }
            searched = log.size() > awaited_.size() ? log.size() - awaited_.size() : 0;
            std::this_thread::sleep_for(20ms);
        }
    }

    const std::string awaited_;
    std::mutex mutex_;
    std::condition_variable seen_;
    bool awaitedSeen_ = false;
    std::jthread thread_;
};

// The lines of a log that say why a process ended badly.
std::string WhyItFailed(const std::string& log)
{
    std::string why;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        if (line.find("Sanitizer") != std::string::npos || line.find("double free") != std::string::npos ||
            line.find("invalid pointer") != std::string::npos || line.find("corrupt") != std::string::npos ||
            line.find("terminate") != std::string::npos)
            why += "  " + line + "\n";
    }
    return why;
}

// The ways the program ends, each after 20 tunes whose children still write.
enum class EndBy { Sigterm, TrayExit, IdleWatchdogThenSigterm };

struct EndCase {
    const char* name;
    EndBy by;
};

constexpr int kTunesBeforeTheEnd = 20;
constexpr int kRunsPerWay = 20;
// The idle watchdog's minute in the IdleWatchdogThenSigterm runs: it acts
// about 0.6 s after the last command.
constexpr const char* kShortIdleMinute = "LARKSPAN_TEST_IDLE_MINUTE=20";
const std::string kIdleStopLine = "No activity for 15 minutes! All recordings stopped";

class ExitWithTunerChildren : public ::testing::TestWithParam<EndCase> {
protected:
    void SetUp() override
    {
        if (GetParam().by != EndBy::TrayExit)
            return;
        try {
            desktop_ = std::make_unique<XDesktop>(false);
            bus_ = std::make_unique<SessionBus>();
        } catch (const XDesktopUnavailable& e) {
            GTEST_SKIP() << e.what();
        }
    }

    std::unique_ptr<XDesktop> desktop_;
    std::unique_ptr<SessionBus> bus_;
};

TEST_KIND(ExitWithTunerChildren, system);
TEST_P(ExitWithTunerChildren, IsStatusZeroInEveryRun)
{
    const EndBy by = GetParam().by;
    std::string failures;
    for (int run = 0; run < kRunsPerWay; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        TempDir dir;
        LeftBehind left(dir / "children");
        const std::string tuner = LeavingTuner(dir, left);
        std::optional<FakeStatusNotifierWatcher> watcher;
        std::vector<std::string> environment;
        if (by == EndBy::TrayExit) {
            watcher.emplace(bus_->Address());
            environment = {desktop_->Environment(), bus_->Environment()};
        } else if (by == EndBy::IdleWatchdogThenSigterm) {
            environment = {kShortIdleMinute};
        }
        ServerProcess server(ServerStart{.iniRest = TunerIni(tuner), .environment = environment});
        std::string item;
        if (by == EndBy::TrayExit) {
            item = WaitForTrayItem(*watcher);
            ASSERT_FALSE(item.empty()) << server.Log();
        }
        ServerLogReader reader(server, by == EndBy::IdleWatchdogThenSigterm ? kIdleStopLine : "");
        Client scheduler(server.Port());
        for (int tune = 0; tune < kTunesBeforeTheEnd; ++tune)
            ASSERT_EQ(scheduler.Command(Start(dir / "a.ts", std::to_string(tune)), kCommandBound), "OK");
        ASSERT_EQ(left.Living(), kTunesBeforeTheEnd);

        int status = -1;
        switch (by) {
        case EndBy::Sigterm:
            reader.Stop();
            status = server.Stop(SIGTERM, 30s);
            break;
        case EndBy::TrayExit:
            ASSERT_TRUE(ClickTrayMenuEntry(*bus_, item, "Exit"));
            reader.Stop();
            status = server.WaitForExit(30s);
            break;
        case EndBy::IdleWatchdogThenSigterm:
            ASSERT_TRUE(reader.WaitForAwaited(20s)) << "the idle watchdog did not act";
            reader.Stop();
            status = server.Stop(SIGTERM, 30s);
            break;
        }
        if (status != 0)
            failures += "run " + std::to_string(run) + ": status " + std::to_string(status) +
                        " (-1: killed by a signal, or no end within 30 s)\n" + WhyItFailed(server.Log());
    }
    EXPECT_EQ(failures, "");
}

INSTANTIATE_TEST_SUITE_P(Ways, ExitWithTunerChildren,
                         ::testing::Values(EndCase{"Sigterm", EndBy::Sigterm}, EndCase{"TrayExit", EndBy::TrayExit},
                                           EndCase{"IdleWatchdogThenSigterm", EndBy::IdleWatchdogThenSigterm}),
                         [](const auto& info) { return std::string(info.param.name); });

constexpr int kTunes = 30;

// The pipes the server holds now, by descriptor.
std::set<int> PipesOf(pid_t pid)
{
    std::set<int> pipes;
    for (const auto& [fd, target] : Descriptors(pid))
        if (target.starts_with("pipe:"))
            pipes.insert(fd);
    return pipes;
}

// The server's descriptors, for a failure's message.
std::string DescriptorsText(pid_t pid)
{
    std::string text;
    for (const auto& [fd, target] : Descriptors(pid))
        text += std::to_string(fd) + " -> " + target + "\n";
    return text;
}

TEST_KIND(TunerChildrenThroughServer, system, threads);
TEST(TunerChildrenThroughServer, TunesAddNoThreadAndNoDescriptorButThePipesOfLivingChildren)
{
    TempDir dir;
    LeftBehind left(dir / "children");
    ServerProcess server(TunerIni(LeavingTuner(dir, left)));
    const pid_t pid = server.Pid();
    ServerLogReader reader(server);
    Client scheduler(server.Port());
    // The first tune starts the one watcher; counted from after it, with
    // its child gone and its pipes closed.
    const std::set<int> pipesBefore = PipesOf(pid);
    ASSERT_EQ(scheduler.Command(Start(dir / "a.ts", "0"), kCommandBound), "OK");
    left.KillAll();
    ASSERT_TRUE(WaitUntil([&] { return PipesOf(pid) == pipesBefore; }, 10s)) << DescriptorsText(pid);
    const long threads = StatusValue(pid, "Threads");
    const int descriptors = OpenDescriptors(pid);

    for (int tune = 1; tune <= kTunes; ++tune)
        ASSERT_EQ(scheduler.Command(Start(dir / "a.ts", std::to_string(tune)), kCommandBound), "OK");

    const int living = left.Living();
    EXPECT_EQ(living, kTunes);
    EXPECT_EQ(StatusValue(pid, "Threads"), threads);
    const int during = OpenDescriptors(pid);
    EXPECT_LE(during, descriptors + 2 * living) << descriptors << " before";
    left.KillAll();
    EXPECT_TRUE(WaitUntil([&] { return OpenDescriptors(pid) == descriptors; }, 10s))
        << OpenDescriptors(pid) << " descriptors once the children were killed, " << descriptors << " before, "
        << during << " while they lived";
    EXPECT_EQ(StatusValue(pid, "Threads"), threads);
}

TEST(TunerChildrenThroughServer, EachStartGoesOnOnceItsTunerHasEndedNotItsChild)
{
    TempDir dir;
    LeftBehind left(dir / "children");
    ServerProcess server(TunerIni(LeavingTuner(dir, left, true)));
    ServerLogReader reader(server);
    Client scheduler(server.Port());
    std::vector<std::chrono::nanoseconds> gaps;
    for (int tune = 0; tune < kTunes; ++tune) {
        const std::string channel = std::to_string(tune);
        ASSERT_EQ(scheduler.Command(Start(dir / "a.ts", channel), kCommandBound), "OK");
        const auto answered = std::chrono::system_clock::now().time_since_epoch();
        const std::string ended = ReadFile(dir / ("ended." + channel));
        ASSERT_FALSE(ended.empty()) << "the tuner did not run for channel " << channel;
        gaps.push_back(answered - std::chrono::nanoseconds(std::stoll(ended)));
    }
    EXPECT_EQ(left.Living(), kTunes);
    std::sort(gaps.begin(), gaps.end());
    const auto median = std::chrono::duration_cast<std::chrono::milliseconds>(gaps[gaps.size() / 2]);
    EXPECT_LT(median, 200ms) << "from the tuner's end to the reply; the longest took "
                             << std::chrono::duration_cast<std::chrono::milliseconds>(gaps.back()).count() << " ms";
}

}  // namespace
