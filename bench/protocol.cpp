// SPDX-License-Identifier: GPL-2.0-or-later
// bench/protocol: how the command server compares with the least a
// thread-per-connection line server can do (bench/EchoServer), in one run:
//   - NOOP round trip on one connection, p50 and p99;
//   - NOOP throughput over 100 connections;
//   - idle connections held (goal 10,000, each answered afterwards) and the
//     server's resident memory.
// It starts the real larkspan binary in a temporary directory with its INI.
// Every loop is bounded in count and in time. It prints; it asserts nothing.
#include "bench/EchoServer.h"
#include "bench/LineClient.h"
#include "bench/ServerProbe.h"
#include "tests/support/ServerProcess.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// Rounds alternate between the echo server and larkspan, so that the load
// that others put on a shared machine falls on both alike.
constexpr int kLatencyRounds = 6;
// Over the six rounds each server gathers up to 6000 samples. The p99 is then element 0.99 * 5999
// = 5939 in sorted order, with 60 slower samples above it, so one stray delay does not decide the
// figure.
constexpr int kLatencySamples = 1000;      // per round and server
// Untimed round trips at the start of each latency connection. They are repeated in every round,
// because every round opens a new connection.
constexpr int kWarmUp = 200;
constexpr int kThroughputConnections = 100;
constexpr int kThroughputRounds = 3;
constexpr auto kThroughputRoundTime = 1s;
// A bound in count beside the bound in time: a thread stops here even if the round's stop flag has
// not been raised yet.
constexpr long kThroughputMaxPerConnection = 1000000;
constexpr int kIdleGoal = 10000;
constexpr auto kIdleConnectBudget = 180s;
constexpr auto kIoTimeout = 10s;
constexpr double kRssGoalMiB = 256;

// Times NOOPs one after another on a single new connection. The result may hold fewer than samples
// entries, or none, when a reply is not OK or the 30 s run out; the caller appends whatever came
// back to the list for that server.
std::vector<double> RoundTripsMicroseconds(int port, int samples)
{
    LineClient client(port, kIoTimeout);
    for (int i = 0; i < kWarmUp; ++i)
        client.RoundTrip("NOOP\n");
    std::vector<double> result;
    result.reserve(static_cast<std::size_t>(samples));
    const auto deadline = Clock::now() + 30s;
    for (int i = 0; i < samples && Clock::now() < deadline; ++i) {
        const auto start = Clock::now();
        if (client.RoundTrip("NOOP\n") != "OK")
            break;
        // Reached only after an OK, so a failed round trip never enters the percentiles.
        result.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    return result;
}

// Takes its own copy, since the selection below reorders the values. The rank is rounded down
// without interpolation: for four values and p = 0.5, k is 1.5 cut to 1, the second smallest. p
// must lie between 0 and 1 to keep k inside the vector.
double Percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    const auto k = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1));
    // Only element k has to be in its sorted place, which is cheaper than a full sort.
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(k), values.end());
    return values[k];
}

// CPU seconds a thread of pid has used (the main thread's id is pid).
double ThreadCpuSeconds(pid_t pid, pid_t tid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    // The second field is the thread's name in parentheses, and the name may itself hold spaces or
    // parentheses. Only the last closing one marks its end reliably. A thread that has gone gives
    // an empty text, and so 0.
    const auto close = text.rfind(')');
    if (close == std::string::npos)
        return 0;
    // Skips the parenthesis and the space after it, so the first field read is number 3 of the
    // stat line. That is why the count below starts at 3 and finds user time at 14 and system time
    // at 15.
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14)
            utime = std::stol(field);
        if (i == 15)
            stime = std::stol(field);
    }
    // Both times are in clock ticks: at 100 ticks a second, 150 + 50 ticks make 2.0 s, and nothing
    // finer than 10 ms shows.
    return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Sums over all rounds for one server. ThroughputRound adds to it and never resets it, so
// PerSecond is the mean over the whole measured time and not the mean of the rounds' rates.
struct Throughput {
    long done = 0;
    long failed = 0;
    double seconds = 0;
    double mainCpuSeconds = 0;  // the server's main thread, on a CPU
    int connections = 0;

    double PerSecond() const { return seconds > 0 ? static_cast<double>(done) / seconds : 0; }
};

// One round: every connection's thread sends NOOPs back to back for the
// round's time.
void ThroughputRound(pid_t server, std::vector<LineClient>& clients, Throughput& total)
{
    // go holds the threads back until all of them exist and the starting CPU time and clock have
    // been read, so thread creation is not measured.
    std::atomic<bool> go{false}, stop{false};
    std::atomic<long> done{0}, failed{0};
    std::vector<std::thread> threads;
    // Each thread works on one client alone through its own pointer, so the clients need no lock.
    // The vector must not change size until the threads are joined.
    for (auto& client : clients)
        threads.emplace_back([&, c = &client] {
            while (!go)
                std::this_thread::yield();
            // Counted locally and added to the shared totals once at the end, which keeps
            // contention between the threads out of the loop. The eleventh failed reply ends the
            // thread early.
            long mine = 0, bad = 0;
            for (long i = 0; i < kThroughputMaxPerConnection && !stop; ++i) {
                if (c->RoundTrip("NOOP\n") == "OK")
                    ++mine;
                else if (++bad > 10)
                    break;
            }
            done += mine;
            failed += bad;
        });
    // For the echo server the pid is the benchmark's own, so this reads the benchmark's main
    // thread; only larkspan's figure is printed.
    const double cpuBefore = ThreadCpuSeconds(server, server);
    const auto start = Clock::now();
    go = true;
    std::this_thread::sleep_for(kThroughputRoundTime);
    stop = true;
    for (auto& thread : threads)
        thread.join();
    // Read after the joins: threads look at stop only between round trips, so those still under
    // way are finished and counted, and their time has to count too.
    total.seconds += std::chrono::duration<double>(Clock::now() - start).count();
    total.mainCpuSeconds += ThreadCpuSeconds(server, server) - cpuBefore;
    total.done += done;
    total.failed += failed;
}

struct Idle {
    int held = 0;
    int answered = 0;
    double rssIdleMiB = 0;
    double rssAnsweredMiB = 0;
    double connectSeconds = 0;
    double stopSeconds = 0;
    int exitStatus = -1;
};

// Uses a server of its own, so that memory left over from the latency and throughput runs does not
// appear in the readings.
Idle MeasureIdle()
{
    larkspan::test::ServerProcess server;
    Idle idle;
    const auto start = Clock::now();
    auto clients = Connect(server.Pid(), server.Port(), kIdleGoal, kIdleConnectBudget);
    idle.connectSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    idle.held = static_cast<int>(clients.size());
    std::this_thread::sleep_for(500ms);  // let the last threads reach their read
    // VmRSS is given in kB, so 262144 kB becomes 256 MiB.
    idle.rssIdleMiB = static_cast<double>(StatusValue(server.Pid(), "VmRSS")) / 1024;
    const auto answerDeadline = Clock::now() + 120s;
    for (auto& client : clients) {
        // Connections not reached by the deadline stay uncounted, which leaves answered below
        // held.
        if (Clock::now() > answerDeadline)
            break;
        if (client.RoundTrip("NOOP\n") == "OK")
            ++idle.answered;
    }
    idle.rssAnsweredMiB = static_cast<double>(StatusValue(server.Pid(), "VmRSS")) / 1024;
    // Switching off with every connection still open.
    const auto stopStart = Clock::now();
    idle.exitStatus = server.Stop(SIGTERM, 30s);
    idle.stopSeconds = std::chrono::duration<double>(Clock::now() - stopStart).count();
    return idle;
}

const char* Verdict(bool met)
{
    return met ? "met" : "MISSED";
}

}  // namespace

int main()
{
    // Writing to a connection the server has closed then fails with an error instead of killing
    // the benchmark.
    std::signal(SIGPIPE, SIG_IGN);
    // Every held connection takes a descriptor in this process, and child processes inherit its
    // limits, so this comes before any server is started.
    RaiseOpenFileLimit();
    char date[32];
    const std::time_t now = std::time(nullptr);
    std::strftime(date, sizeof date, "%Y-%m-%d", std::localtime(&now));
    std::printf("larkspan command server benchmark, %s, %u cores, load average %s at start\n\n", date,
                std::thread::hardware_concurrency(), LoadAverage().c_str());

    std::vector<double> echoRtt, larkRtt;
    Throughput echoRate, larkRate;
    {
        // Both servers live only in this block. The client vectors are declared after them and so
        // are destroyed first, and all of it is gone before the idle measurement starts.
        EchoServer echo;
        larkspan::test::ServerProcess lark;
        for (int round = 0; round < kLatencyRounds; ++round) {
            auto e = RoundTripsMicroseconds(echo.Port(), kLatencySamples);
            auto l = RoundTripsMicroseconds(lark.Port(), kLatencySamples);
            echoRtt.insert(echoRtt.end(), e.begin(), e.end());
            larkRtt.insert(larkRtt.end(), l.begin(), l.end());
        }
        // The echo server runs inside this process, hence the own pid here and in the rounds
        // below.
        auto echoClients = Connect(::getpid(), echo.Port(), kThroughputConnections, 30s);
        auto larkClients = Connect(lark.Pid(), lark.Port(), kThroughputConnections, 30s);
        echoRate.connections = static_cast<int>(echoClients.size());
        larkRate.connections = static_cast<int>(larkClients.size());
        // Both sets of connections stay open through all the rounds, but only one server is under
        // load at a time.
        for (int round = 0; round < kThroughputRounds; ++round) {
            ThroughputRound(::getpid(), echoClients, echoRate);
            ThroughputRound(lark.Pid(), larkClients, larkRate);
        }
    }
    const double echoP50 = Percentile(echoRtt, 0.50), larkP50 = Percentile(larkRtt, 0.50);
    const double echoP99 = Percentile(echoRtt, 0.99), larkP99 = Percentile(larkRtt, 0.99);
    const double p50Ratio = echoP50 > 0 ? larkP50 / echoP50 : 0;
    // Both ratios are larkspan over echo, but they read in opposite directions: 40 us against 25
    // us is 1.6x and meets the latency goal, while 40000/s against 100000/s is 0.4x and misses the
    // throughput goal.
    const double rateRatio = echoRate.PerSecond() > 0 ? larkRate.PerSecond() / echoRate.PerSecond() : 0;

    std::printf("%-34s %12s %12s %8s   %s\n", "", "larkspan", "echo", "ratio", "goal");
    std::printf("%-34s %9.1f us %9.1f us %7.2fx   <= 2.0x %s\n", "NOOP round trip p50", larkP50, echoP50, p50Ratio,
                Verdict(p50Ratio <= 2.0));
    std::printf("%-34s %9.1f us %9.1f us %7.2fx\n", "NOOP round trip p99", larkP99, echoP99,
                echoP99 > 0 ? larkP99 / echoP99 : 0);
    std::printf("%-34s %10zu %12zu\n", "  samples", larkRtt.size(), echoRtt.size());
    std::printf("%-34s %8.0f/s %10.0f/s %7.2fx   >= 0.5x %s\n", "NOOP throughput, 100 connections",
                larkRate.PerSecond(), echoRate.PerSecond(), rateRatio, Verdict(rateRatio >= 0.5));
    std::printf("%-34s %6d / %-3ld %8d / %-3ld\n", "  connections / failed round trips", larkRate.connections,
                larkRate.failed, echoRate.connections, echoRate.failed);
    std::printf("%-34s %9.0f %%\n", "  server main thread on a CPU", larkRate.seconds > 0 ? larkRate.mainCpuSeconds / larkRate.seconds * 100 : 0);
    // The idle part can run for minutes; flushing shows the results so far even when the output
    // goes to a pipe or file.
    std::fflush(stdout);

    const Idle idle = MeasureIdle();
    // The goal is judged on the higher reading, since answering can make the server touch memory
    // it did not need while idle.
    const double rss = std::max(idle.rssIdleMiB, idle.rssAnsweredMiB);
    std::printf("\n%-34s %10d   (connected in %.1f s)   goal %d %s\n", "idle connections held", idle.held,
                idle.connectSeconds, kIdleGoal, Verdict(idle.held >= kIdleGoal));
    std::printf("%-34s %10d   goal %d %s\n", "  then each answered NOOP", idle.answered, kIdleGoal,
                Verdict(idle.answered >= kIdleGoal));
    std::printf("%-34s %7.1f MiB idle, %.1f MiB after answering   <= %.0f MiB %s\n", "server RSS",
                idle.rssIdleMiB, idle.rssAnsweredMiB, kRssGoalMiB, Verdict(rss <= kRssGoalMiB));
    std::printf("%-34s %8.2f s, exit status %d\n", "SIGTERM with all of them open", idle.stopSeconds,
                idle.exitStatus);
    std::printf("\nload average %s at the end\n", LoadAverage().c_str());
    return 0;
}
