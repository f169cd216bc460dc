// SPDX-License-Identifier: GPL-2.0-or-later
// bench/dead_device: a source device that never opens, STARTed again and
// again as a scheduler would. The graph reads a FIFO that never gets a
// writer (`filesrc location=FIFO ! filesink name=dump`), so each START's
// pipeline blocks in open(); with the pipeline bounds shortened in the
// server's environment each START is answered within them. It prints the
// server's threads (Threads of /proc/PID/status) and open descriptors
// (/proc/PID/fd) after the first START, at the most and at the end, the time
// per START and per NOOP after it, and whether the goal was met: threads and
// descriptors bounded, at most +10 over the run.
//   dead_device [STARTS] [--binary PATH]   (default 200; PATH: another build's larkspan)
// Every command is bounded (30 s), and the run as a whole. Exit status 0 when
// the goal was met, 1 otherwise.
#include "bench/ServerProbe.h"
#include "tests/support/Fifo.h"
#include "tests/support/GraphFile.h"
#include "tests/support/Programs.h"
#include "tests/support/ServerProcess.h"

#include <gst/gst.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

using namespace larkspan::test;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kDefaultStarts = 200;
constexpr long kGrowthBound = 10;
// Each START is answered within the shortened change of state; the drain
// and finish bounds keep the stop before it short as well.
const std::string kBounds = "LARKSPAN_TEST_PIPELINE_BOUNDS=stateChange=200,drain=200,finish=200";
constexpr auto kRunBudget = std::chrono::minutes(20);

double Ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

struct Counts {
    long threads = 0;
    long descriptors = 0;
};

Counts CountsOf(pid_t pid)
{
    return {StatusValue(pid, "Threads"), OpenDescriptors(pid)};
}

// The q-th quantile of sorted values.
double Quantile(const std::vector<double>& sorted, double q)
{
    if (sorted.empty())
        return 0;
    return sorted[static_cast<std::size_t>(q * static_cast<double>(sorted.size() - 1) + 0.5)];
}

void PrintTimes(const char* what, std::vector<double> ms)
{
    std::sort(ms.begin(), ms.end());
    double sum = 0;
    for (const double m : ms)
        sum += m;
    std::printf("%-22s median %7.1f ms  p90 %7.1f ms  worst %7.1f ms  mean %7.1f ms  (%zu)\n", what,
                Quantile(ms, 0.5), Quantile(ms, 0.9), ms.empty() ? 0.0 : ms.back(),
                ms.empty() ? 0.0 : sum / static_cast<double>(ms.size()), ms.size());
}

}  // namespace

int main(int argc, char** argv)
{
    int starts = kDefaultStarts;
    std::string binary;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--binary" && i + 1 < argc)
            binary = argv[++i];
        else if (const int n = std::atoi(arg.c_str()); n > 0)
            starts = n;
        else {
            std::fprintf(stderr, "usage: dead_device [STARTS] [--binary PATH]\n");
            return 2;
        }
    }
    gst_init(&argc, &argv);

    TempDir dir;
    const std::string device = dir / "device";
    MakeFifo(device);
    SaveGraph(dir / "rec.grf", "filesrc location=" + device + " ! filesink name=dump");
    std::printf("load average %s; %d STARTs on a FIFO without a writer; %s; larkspan: %s\n", LoadAverage().c_str(),
                starts, kBounds.c_str(), (binary.empty() ? LarkspanProgram() : binary).c_str());

    ServerProcess server(ServerStart{.iniRest = "[Graph]\nFileName=" + (dir / "rec.grf") + "\n",
                                     .environment = {kBounds},
                                     .binary = binary});
    const pid_t pid = server.Pid();
    Client client(server.Port());
    const Counts idle = CountsOf(pid);

    std::vector<double> startMs, noopMs;
    Counts first, most, last;
    int answered = 0, failed = 0;
    const auto begun = Clock::now();
    for (int n = 0; n < starts && Clock::now() - begun < kRunBudget; ++n) {
        const std::string file = dir / ("rec-" + std::to_string(n) + ".ts");
        try {
            const auto sent = Clock::now();
            const std::string reply = client.Command(Start(file), kCommandBound);
            startMs.push_back(Ms(Clock::now() - sent));
            const auto noopSent = Clock::now();
            const std::string noop = client.Command("NOOP", kCommandBound);
            noopMs.push_back(Ms(Clock::now() - noopSent));
            (reply == "OK" && noop == "OK") ? ++answered : ++failed;
        } catch (const std::exception& e) {
            std::printf("START %d: %s\n", n + 1, e.what());
            ++failed;
            break;
        }
        // Read as it comes: a server whose standard error is full waits in
        // its next log line.
        server.Log();
        last = CountsOf(pid);
        if (n == 0)
            first = last;
        most.threads = std::max(most.threads, last.threads);
        most.descriptors = std::max(most.descriptors, last.descriptors);
        if ((n + 1) % 50 == 0)
            std::printf("  after START %3d: threads %ld, descriptors %ld\n", n + 1, last.threads, last.descriptors);
    }
    const double runSeconds = std::chrono::duration<double>(Clock::now() - begun).count();

    std::printf("\n%-22s %8s %12s\n", "", "threads", "descriptors");
    std::printf("%-22s %8ld %12ld\n", "idle, before START", idle.threads, idle.descriptors);
    std::printf("%-22s %8ld %12ld\n", "after the first START", first.threads, first.descriptors);
    std::printf("%-22s %8ld %12ld\n", "at the most", most.threads, most.descriptors);
    std::printf("%-22s %8ld %12ld\n", "at the end", last.threads, last.descriptors);
    std::printf("\n%d STARTs answered OK with their NOOP, %d not, in %.1f s\n", answered, failed, runSeconds);
    PrintTimes("START to its reply", startMs);
    PrintTimes("NOOP after it", noopMs);

    const long threadGrowth = last.threads - first.threads;
    const long descriptorGrowth = last.descriptors - first.descriptors;
    const bool met = answered == starts && threadGrowth <= kGrowthBound && descriptorGrowth <= kGrowthBound;
    std::printf("\ngoal: threads and descriptors bounded, at most +%ld over the run: threads %+ld, descriptors "
                "%+ld, every START answered: %s\n",
                kGrowthBound, threadGrowth, descriptorGrowth, met ? "met" : "MISSED");

    const auto stopping = Clock::now();
    const int status = server.Stop(SIGTERM, std::chrono::seconds(10));
    std::printf("SIGTERM: exit status %d after %.1f s (-1: none within 10 s, or a signal's end)\n", status,
                std::chrono::duration<double>(Clock::now() - stopping).count());
    std::printf("load average at the end %s\n", LoadAverage().c_str());
    return met ? 0 : 1;
}
