// SPDX-License-Identifier: GPL-2.0-or-later
// bench/soak: the command server under long use, compressed into minutes.
//   1. 10,000 connections held at once, each then answered once, and the
//      server's resident memory and descriptors before, while held, and
//      after they have all closed.
//   2. A day of the scheduler's size polling: 1,000,000 GET_SIZE over a few
//      connections while a recording runs, with the server's VmRSS and
//      descriptor count sampled every second.
// Bounds it checks and prints: every connection and command answered; over
// the polling, RSS growth at most 16 MiB from the first sample after warm-up
// and the descriptor count unchanged; after the 10,000 connections close,
// the descriptor count back where it was.
// It starts the real larkspan binary in a temporary directory with its INI.
// Every loop is bounded in count and in time. Exit status 0 when every bound
// was met, 1 otherwise.
#include "bench/LineClient.h"
#include "bench/ServerProbe.h"
#include "tests/support/MediaFile.h"
#include "tests/support/ServerProcess.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using larkspan::test::ServerProcess;
using larkspan::test::TempDir;

namespace {

constexpr int kConnectionsGoal = 10000;
constexpr int kConnectionRounds = 2;
constexpr auto kConnectBudget = 180s;
constexpr auto kAnswerBudget = 120s;
constexpr auto kSettleBudget = 120s;
constexpr auto kIoTimeout = 10s;

constexpr long kPollCommands = 1000000;
constexpr int kPollers = 4;
constexpr auto kPollBudget = 300s;
constexpr long kWarmUpCommands = 50000;  // samples before this many are not compared
constexpr auto kSampleEvery = 1s;
constexpr double kRssGrowthBoundMiB = 16;

double MiB(long kB)
{
    return static_cast<double>(kB) / 1024;
}

const char* Verdict(bool met)
{
    return met ? "met" : "MISSED";
}

struct Sample {
    double seconds = 0;
    long commands = 0;
    long rssKb = 0;
    int descriptors = 0;
    long threads = 0;
};

Sample Take(pid_t pid, Clock::time_point start, long commands)
{
    return {std::chrono::duration<double>(Clock::now() - start).count(), commands, StatusValue(pid, "VmRSS"),
            OpenDescriptors(pid), StatusValue(pid, "Threads")};
}

// --- 1. Many connections at once ---------------------------------------------

struct Round {
    int held = 0;
    int answered = 0;
    double connectSeconds = 0;
    double settleSeconds = 0;  // from the last close until every thread had ended
    Sample whileHeld, afterAnswers, afterClosing;
};

Round HoldAndAnswer(ServerProcess& server, const Sample& base)
{
    const pid_t pid = server.Pid();
    Round round;
    const auto start = Clock::now();
    auto clients = Connect(pid, server.Port(), kConnectionsGoal, kConnectBudget);
    round.connectSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    round.held = static_cast<int>(clients.size());
    std::this_thread::sleep_for(500ms);  // let the last threads reach their read
    round.whileHeld = Take(pid, start, 0);
    const auto answerDeadline = Clock::now() + kAnswerBudget;
    for (auto& client : clients) {
        if (Clock::now() > answerDeadline)
            break;
        if (client.RoundTrip("NOOP\n") == "OK")
            ++round.answered;
    }
    round.afterAnswers = Take(pid, start, 0);
    clients.clear();
    // Every connection's thread ends and its descriptor closes.
    const auto closed = Clock::now();
    const auto settleDeadline = closed + kSettleBudget;
    while ((OpenDescriptors(pid) > base.descriptors || StatusValue(pid, "Threads") > base.threads) &&
           Clock::now() < settleDeadline)
        std::this_thread::sleep_for(100ms);
    round.settleSeconds = std::chrono::duration<double>(Clock::now() - closed).count();
    round.afterClosing = Take(pid, start, 0);
    return round;
}

// Two rounds on one server: the second shows whether what the first left
// behind (thread stacks and heap the allocator keeps) is reused or grows.
bool ManyConnections()
{
    ServerProcess server;
    const pid_t pid = server.Pid();
    {
        LineClient first(server.Port(), kIoTimeout);
        first.RoundTrip("NOOP\n");
    }
    std::this_thread::sleep_for(500ms);
    const Sample before = Take(pid, Clock::now(), 0);
    std::vector<Round> rounds;
    for (int i = 0; i < kConnectionRounds; ++i)
        rounds.push_back(HoldAndAnswer(server, before));
    const int exitStatus = server.Stop(SIGTERM, 30s);

    std::printf("1. %d connections at once, %d rounds on one server\n", kConnectionsGoal, kConnectionRounds);
    std::printf("   %-40s %.1f MiB, %d descriptors, %ld threads\n", "server before", MiB(before.rssKb),
                before.descriptors, before.threads);
    bool met = exitStatus == 0;
    for (std::size_t i = 0; i < rounds.size(); ++i) {
        const Round& r = rounds[i];
        const bool allHeld =
            r.held >= kConnectionsGoal && r.whileHeld.descriptors - before.descriptors >= kConnectionsGoal;
        const bool allAnswered = r.answered >= kConnectionsGoal;
        const bool descriptorsBack =
            r.afterClosing.descriptors == before.descriptors && r.afterClosing.threads == before.threads;
        met = met && allHeld && allAnswered && descriptorsBack;
        std::printf("   round %zu: %d held (in %.1f s), %d answered   %s\n", i + 1, r.held, r.connectSeconds,
                    r.answered, Verdict(allHeld && allAnswered));
        std::printf("   %-40s %.1f MiB held, %.1f after answering, %.1f after closing\n", "  server RSS",
                    MiB(r.whileHeld.rssKb), MiB(r.afterAnswers.rssKb), MiB(r.afterClosing.rssKb));
        std::printf("   %-40s %d / %ld held, %d / %ld %.1f s after closing   back to before: %s\n",
                    "  server descriptors / threads", r.whileHeld.descriptors, r.whileHeld.threads,
                    r.afterClosing.descriptors, r.afterClosing.threads, r.settleSeconds, Verdict(descriptorsBack));
    }
    if (rounds.size() >= 2) {
        const double growthMiB = MiB(rounds.back().afterClosing.rssKb - rounds.front().afterClosing.rssKb);
        const bool bounded = growthMiB <= kRssGrowthBoundMiB;
        met = met && bounded;
        std::printf("   %-40s %+.1f MiB   <= %.0f MiB %s\n", "RSS after closing, last round vs first", growthMiB,
                    kRssGrowthBoundMiB, Verdict(bounded));
    }
    std::printf("   %-40s %d\n\n", "exit status after SIGTERM", exitStatus);
    std::fflush(stdout);
    return met;
}

// --- 2. A day of size polling -------------------------------------------------

struct PollTotals {
    std::atomic<long> done{0};
    std::atomic<long> failed{0};
    std::atomic<long> backwards{0};  // a size smaller than the one before on that connection
};

void Poll(LineClient& client, PollTotals& totals, Clock::time_point deadline)
{
    long long last = 0;
    long failedHere = 0;
    while (Clock::now() < deadline && failedHere < 10) {
        if (totals.done.fetch_add(1) >= kPollCommands) {
            totals.done.fetch_sub(1);
            return;
        }
        const std::string reply = client.RoundTrip("GET_SIZE\n");
        long long size = 0;
        try {
            size = std::stoll(reply);
        } catch (const std::exception&) {
            size = -1;
        }
        if (size <= 0) {
            totals.done.fetch_sub(1);
            ++totals.failed;
            ++failedHere;
            continue;
        }
        if (size < last)
            ++totals.backwards;
        last = size;
    }
}

bool DayOfPolling()
{
    TempDir files;
    larkspan::test::SaveGraph(files / "rec.grf", larkspan::test::kLiveTsGraph);
    ServerProcess server("[Graph]\nFileName=" + (files / "rec.grf") + "\n");
    const pid_t pid = server.Pid();
    LineClient control(server.Port(), 60s);
    const bool started = control.RoundTrip("START |5|x|" + (files / "soak.ts") + "|y|\n") == "OK" &&
                         larkspan::test::WaitForFileSize(files / "soak.ts", 1000, 30s);

    PollTotals totals;
    const auto start = Clock::now();
    const auto deadline = start + kPollBudget;
    // The connections outlive the pollers, so that the last sample counts
    // them as the first did.
    std::vector<LineClient> clients;
    for (int i = 0; i < kPollers && started; ++i)
        clients.emplace_back(server.Port(), kIoTimeout);
    std::vector<std::thread> pollers;
    for (auto& client : clients)
        pollers.emplace_back([&totals, deadline, c = &client] { Poll(*c, totals, deadline); });

    std::vector<Sample> samples;
    for (;;) {
        std::this_thread::sleep_for(kSampleEvery);
        samples.push_back(Take(pid, start, totals.done));
        if (!started || totals.done >= kPollCommands || Clock::now() >= deadline)
            break;
    }
    for (auto& poller : pollers)
        poller.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    samples.push_back(Take(pid, start, totals.done));
    const bool stopped = control.RoundTrip("STOP\n") == "OK";
    const long long recorded = larkspan::test::FileSize(files / "soak.ts");

    // From the first sample after warm-up on.
    const auto warm = std::find_if(samples.begin(), samples.end(),
                                   [](const Sample& s) { return s.commands >= kWarmUpCommands; });
    Sample first, last, highest;
    int fewest = 0, most = 0;
    if (warm != samples.end()) {
        first = *warm;
        last = samples.back();
        highest = *std::max_element(warm, samples.end(),
                                    [](const Sample& a, const Sample& b) { return a.rssKb < b.rssKb; });
        fewest = most = first.descriptors;
        for (auto s = warm; s != samples.end(); ++s) {
            fewest = std::min(fewest, s->descriptors);
            most = std::max(most, s->descriptors);
        }
    }
    const double growthMiB = MiB(highest.rssKb - first.rssKb);
    const bool allDone = totals.done >= kPollCommands && totals.failed == 0 && totals.backwards == 0;
    const bool rssBounded = warm != samples.end() && growthMiB <= kRssGrowthBoundMiB;
    const bool descriptorsSteady = warm != samples.end() && fewest == most;

    std::printf("2. %ld GET_SIZE over %d connections while recording (a day at %.1f polls a second)\n",
                kPollCommands, kPollers, static_cast<double>(kPollCommands) / 86400);
    std::printf("   %-40s %ld in %.1f s (%.0f/s), %ld failed, %ld smaller than the one before   %s\n",
                "commands answered", totals.done.load(), seconds,
                seconds > 0 ? static_cast<double>(totals.done) / seconds : 0, totals.failed.load(),
                totals.backwards.load(), Verdict(allDone));
    std::printf("   %-40s %zu, every %lld s; warm after %ld commands (at %.1f s)\n", "samples", samples.size(),
                static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(kSampleEvery).count()),
                kWarmUpCommands, first.seconds);
    std::printf("   %-40s %.1f MiB warm, %.1f MiB at most, %.1f MiB at the end\n", "server RSS", MiB(first.rssKb),
                MiB(highest.rssKb), MiB(last.rssKb));
    std::printf("   %-40s %+.2f MiB   <= %.0f MiB %s\n", "  growth from warm to the highest", growthMiB,
                kRssGrowthBoundMiB, Verdict(rssBounded));
    std::printf("   %-40s %d to %d   unchanged: %s\n", "server descriptors after warm-up", fewest, most,
                Verdict(descriptorsSteady));
    std::printf("   %-40s %lld bytes, STOP answered: %s\n", "recording", recorded, stopped ? "yes" : "no");
    std::printf("   RSS over time (s: MiB):");
    const std::size_t step = std::max<std::size_t>(1, samples.size() / 12);
    for (std::size_t i = 0; i < samples.size(); i += step)
        std::printf(" %.0f: %.1f", samples[i].seconds, MiB(samples[i].rssKb));
    std::printf("\n\n");
    std::fflush(stdout);
    return started && stopped && allDone && rssBounded && descriptorsSteady;
}

}  // namespace

int main()
{
    std::signal(SIGPIPE, SIG_IGN);
    RaiseOpenFileLimit();
    char date[32];
    const std::time_t now = std::time(nullptr);
    std::strftime(date, sizeof date, "%Y-%m-%d", std::localtime(&now));
    std::printf("larkspan soak, %s, %u cores, load average %s at start\n\n", date,
                std::thread::hardware_concurrency(), LoadAverage().c_str());
    const bool many = ManyConnections();
    const bool polling = DayOfPolling();
    std::printf("load average %s at the end; every bound %s\n", LoadAverage().c_str(),
                many && polling ? "met" : "NOT met");
    return many && polling ? 0 : 1;
}
