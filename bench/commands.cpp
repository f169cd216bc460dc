// SPDX-License-Identifier: GPL-2.0-or-later
// bench/commands: START -> OK, STOP -> OK and GET_SIZE's round trip on the
// demo graph, this tree's server against a baseline binary (another build's
// larkspan) in alternating rounds of the same run, so that the machine's load
// falls on both alike. Not a test: it prints medians and ratios and whether
// the goal (no more than 5 % slower) is met.
//
//   build/bench/commands [BASELINE_LARKSPAN] [CYCLES]
#include "bench/DemoGraph.h"
#include "bench/ServerProbe.h"
#include "tests/support/GraphFile.h"
#include "tests/support/Programs.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TempDir.h"

#include <gst/gst.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

using namespace larkspan::test;
using Clock = std::chrono::steady_clock;

namespace {

struct Samples {
    std::vector<double> start, stop, size;  // microseconds
};

double Median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

template <typename F>
double Timed(F&& f)
{
    const auto begin = Clock::now();
    f();
    return std::chrono::duration<double, std::micro>(Clock::now() - begin).count();
}

// One server, `cycles` recordings: START, 20 GET_SIZE while it records, STOP,
// a pause.
void Round(const std::string& binary, int cycles, Samples& into)
{
    TempDir graphs, out;
    SaveGraph(graphs / "rec.grf", kDemoGraph);
    ServerProcess server(ServerStart{.iniRest = "[Graph]\nFileName=" + (graphs / "rec.grf") + "\n", .binary = binary});
    Client client(server.Port());
    for (int i = 0; i < cycles; ++i) {
        const std::string file = out / ("rec" + std::to_string(i) + ".ts");
        into.start.push_back(Timed([&] { client.Command(Start(file), kCommandBound); }));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        for (int q = 0; q < 20; ++q)
            into.size.push_back(Timed([&] { client.Command("GET_SIZE"); }));
        into.stop.push_back(Timed([&] { client.Command("STOP", kCommandBound); }));
        // An idle server: what the last command left the main thread to do
        // (the Debug window laying out its lines) is done before the next.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

void Row(const char* what, double ours, double base)
{
    const double ratio = base > 0 ? ours / base : 0;
    std::printf("| %s | %.0f us | %.0f us | %.3fx | %s |\n", what, ours, base, ratio,
                ratio <= 1.05 ? "<= 1.05x, met" : "<= 1.05x, NOT met");
}

}  // namespace

int main(int argc, char** argv)
{
    gst_init(&argc, &argv);
    const std::string baseline = argc > 1 ? argv[1] : LarkspanProgram();
    const int cycles = argc > 2 ? std::max(1, std::atoi(argv[2])) : 15;
    std::printf("load average at the start: %s\n", LoadAverage().c_str());
    Samples ours, base;
    for (int round = 0; round < 4; ++round) {
        Round(LarkspanProgram(), cycles, ours);
        Round(baseline, cycles, base);
    }
    std::printf("| command | this tree | baseline | ratio | goal |\n|---|---|---|---|---|\n");
    Row("START -> OK (idle server), median", Median(ours.start), Median(base.start));
    Row("STOP -> OK after 0.3 s, median", Median(ours.stop), Median(base.stop));
    Row("GET_SIZE round trip while recording, median", Median(ours.size), Median(base.size));
    std::printf("samples: %zu START, %zu STOP, %zu GET_SIZE per server\n", ours.start.size(), ours.stop.size(),
                ours.size.size());
    std::printf("load average at the end: %s\n", LoadAverage().c_str());
    return 0;
}
