// SPDX-License-Identifier: GPL-2.0-or-later
// bench/recording: the server recording the demo graph against
// gst-launch-1.0 -e running the same description for the same time, in one
// run: CPU seconds and their ratio, the time from STOP to its OK (the file
// finalized), and the time from START to the first byte on disk; then the
// STOP latency per source kind (bench/StopLatency.h).
//   recording [SECONDS]    (default 60) all of it
//   recording stop [ROUNDS] (default 5) the STOP latency alone
// It prints; it asserts nothing.
#include "bench/DemoGraph.h"
#include "bench/GstLaunchChild.h"
#include "bench/ProcessCpu.h"
#include "bench/StopLatency.h"
#include "tests/support/MediaFile.h"
#include "tests/support/Process.h"
#include "tests/support/ServerProcess.h"

#include <gst/gst.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace larkspan::test;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

// Both are measured over the same stretch of steady recording, after the
// start-up (plugin loading, the toolkit) is behind them.
constexpr auto kWarmUp = std::chrono::seconds(3);

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

std::intmax_t SizeOf(const std::string& path)
{
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    return ec ? 0 : static_cast<std::intmax_t>(size);
}

struct Run {
    double cpu = 0, stop = 0, firstByte = 0, duration = 0;
    std::intmax_t bytes = 0;
};

Run RecordWithServer(const TempDir& dir, int seconds)
{
    SaveGraph(dir / "demo.grf", kDemoGraph);
    ServerProcess server("[Graph]\nFileName=" + (dir / "demo.grf") + "\n");
    Client client(server.Port());
    const std::string file = dir / "server.ts";
    Run run;
    const auto start = Clock::now();
    client.Command("START |1|demo|" + file + "|x|", std::chrono::seconds(30));
    while (SizeOf(file) == 0 && Clock::now() - start < std::chrono::seconds(20))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    run.firstByte = Seconds(Clock::now() - start);
    std::this_thread::sleep_until(start + kWarmUp);
    const double warm = CpuSeconds(server.Pid());
    std::this_thread::sleep_until(start + kWarmUp + std::chrono::seconds(seconds));
    run.cpu = CpuSeconds(server.Pid()) - warm;
    const auto stop = Clock::now();
    try {
        client.Command("STOP", std::chrono::seconds(30));
        run.stop = Seconds(Clock::now() - stop);
    } catch (const std::exception&) {
        std::printf("larkspan: STOP not answered within 30 s: failed\n");
        run.stop = INFINITY;
    }
    run.bytes = SizeOf(file);
    run.duration = MediaDurationSeconds(file);
    return run;
}

Run RecordWithGstLaunch(const TempDir& dir, int seconds)
{
    const std::string file = dir / "baseline.ts";
    GstLaunchChild child(WithDumpLocation(kDemoGraph, file));
    const pid_t pid = child.Pid();
    Run run;
    std::this_thread::sleep_for(kWarmUp);
    const double warm = CpuSeconds(pid);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    run.cpu = CpuSeconds(pid) - warm;
    const auto stopped = child.Interrupt(std::chrono::seconds(30));
    if (!stopped)
        std::printf("gst-launch: no exit within 30 s of SIGINT: failed\n");
    run.stop = stopped.value_or(INFINITY);
    run.bytes = SizeOf(file);
    run.duration = MediaDurationSeconds(file);
    return run;
}

int Measure(int argc, char** argv)
{
    if (argc > 1 && std::string(argv[1]) == "stop") {
        MeasureStopLatency({.rounds = argc > 2 ? std::clamp(std::atoi(argv[2]), 1, 100) : 5});
        return 0;
    }
    const int seconds = argc > 1 ? std::clamp(std::atoi(argv[1]), 5, 3600) : 60;
    TempDir dir;
    const Run baseline = RecordWithGstLaunch(dir, seconds);
    const Run server = RecordWithServer(dir, seconds);

    std::printf("recording the demo graph for %d s after %lld s of warm-up, %u cores\n", seconds,
                static_cast<long long>(kWarmUp.count()), std::thread::hardware_concurrency());
    std::printf("%-32s %12s %12s %8s\n", "", "larkspan", "gst-launch", "ratio");
    std::printf("%-32s %12.2f %12.2f %8.3f  goal <= 1.05: %s\n", "CPU seconds, steady recording", server.cpu,
                baseline.cpu, server.cpu / baseline.cpu, server.cpu <= 1.05 * baseline.cpu ? "met" : "missed");
    std::printf("%-32s %12.3f %12.3f %8.3f  goal <= 1 s: %s\n", "stop to finalized file, s", server.stop,
                baseline.stop, server.stop / baseline.stop, server.stop <= 1.0 ? "met" : "missed");
    std::printf("%-32s %12.3f\n", "START to first byte on disk, s", server.firstByte);
    std::printf("%-32s %12.2f %12.2f\n", "duration read back, s", server.duration, baseline.duration);
    std::printf("%-32s %12jd %12jd\n", "bytes written", server.bytes, baseline.bytes);
    std::printf("\n");
    std::fflush(stdout);
    MeasureStopLatency({});
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    gst_init(&argc, &argv);
    // A server that cannot start, or a file that cannot be written, ends
    // the run with its reason.
    try {
        return Measure(argc, argv);
    } catch (const std::exception& error) {
        std::fflush(stdout);
        std::fprintf(stderr, "recording: %s\n", error.what());
        return 1;
    }
}
