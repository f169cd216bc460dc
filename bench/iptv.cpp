// SPDX-License-Identifier: GPL-2.0-or-later
// bench/iptv: the IPTV example graph (MPEG-TS over UDP, written as it comes)
// recording a constant 20 Mbit/s stream on loopback. One stream goes to two
// ports at once: the server records from one and gst-launch-1.0 -e from the
// other, with the same description, side by side for the same time. Then
// four servers at once, each with its own port and stream. What a file lost
// is counted from its continuity counters (tests/support/TsContinuity).
//   iptv [SECONDS]   (default 60)
// It prints; it asserts nothing.
#include "bench/ProcessCpu.h"
#include "tests/support/MediaFile.h"
#include "tests/support/Process.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TsContinuity.h"

#include <gst/gst.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace larkspan::test;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

constexpr auto kWarmUp = std::chrono::seconds(3);
constexpr double kRateMbit = 20.0;

// Noise pictures that the encoder cannot shrink below 18 Mbit/s, padded by
// the muxer with null packets to a constant 20 Mbit/s. Made once, ahead,
// then sent at the pace its clock references set, seven TS packets a
// datagram as IPTV sends them: the sending costs little and keeps its pace
// on a busy machine, where encoding live would fall behind.
const std::string kMaker =
    "videotestsrc pattern=snow ! video/x-raw,format=I420,width=640,height=360,framerate=25/1 "
    "! openh264enc bitrate=18000000 max-bitrate=19000000 ! h264parse ! mpegtsmux bitrate=20000000 alignment=7 ";
const std::string kSender = "tsparse set-timestamps=true alignment=7 ! multiudpsink sync=true clients=";

void EndProcess(pid_t pid, int signal)
{
    ::kill(pid, signal);
    ::waitpid(pid, nullptr, 0);
}

std::string Replaced(std::string text, const std::string& from, const std::string& to)
{
    const auto at = text.find(from);
    if (at == std::string::npos)
        throw std::runtime_error("\"" + from + "\" is not in the example graph");
    return text.replace(at, from.size(), to);
}

// The example graph as a user saves it, reading the stream on port.
std::string ExampleGraph(int port)
{
    std::ifstream in(std::string(LARKSPAN_EXAMPLES_DIR) + "/graphs/iptv-unicast-ts.desc");
    std::string description;
    for (std::string line; std::getline(in, line);)
        if (line.rfind('#', 0) != 0)
            description += line + " ";
    description = Replaced(description, "port=1234", "port=" + std::to_string(port));
    return Replaced(description, "address=0.0.0.0", "address=127.0.0.1");
}

// Makes the stream, seconds long, into file; returns the time it took.
double MakeStream(const std::string& file, int seconds)
{
    const auto start = Clock::now();
    const pid_t maker = GstLaunch("videotestsrc num-buffers=" + std::to_string(seconds * 25) + " " +
                                      kMaker.substr(kMaker.find(' ') + 1) + "! filesink location=" + file,
                                  {"-e"}, true);
    int status = 0;
    ::waitpid(maker, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("cannot make the stream");
    return std::chrono::duration<double>(Clock::now() - start).count();
}

pid_t StartSender(const std::string& stream, const std::vector<int>& ports)
{
    std::string clients;
    // Appended piece by piece: GCC 12 at -O3 takes "text" + a temporary
    // string for an overlapping copy (-Wrestrict) where none is.
    for (int port : ports) {
        clients += clients.empty() ? "127.0.0.1:" : ",127.0.0.1:";
        clients += std::to_string(port);
    }
    const pid_t sender = GstLaunch("filesrc location=" + stream + " ! " + kSender + clients, {}, true);
    std::this_thread::sleep_for(std::chrono::seconds(1));  // under way
    return sender;
}

std::intmax_t SizeOf(const std::string& path)
{
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    return ec ? 0 : static_cast<std::intmax_t>(size);
}

struct Recorded {
    double cpu = 0;      // CPU seconds over the steady stretch
    double seconds = 0;  // from the start of recording to its stop
    std::intmax_t bytes = 0;
    TsContinuity ts;
    double Mbits() const { return static_cast<double>(bytes) * 8 / seconds / 1e6; }
};

void Judge(Recorded& r, const std::string& file)
{
    r.bytes = SizeOf(file);
    r.ts = CheckTsContinuity(file);
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

struct Server {
    Server(const TempDir& dir, int index, int port)
        : file(dir / ("server" + std::to_string(index) + ".ts"))
    {
        const std::string graph = dir / ("iptv" + std::to_string(index) + ".grf");
        SaveGraph(graph, ExampleGraph(port));
        process = std::make_unique<ServerProcess>("[Graph]\nFileName=" + graph + "\n");
        client = std::make_unique<Client>(process->Port());
    }
    void Start()
    {
        if (client->Command("START |1|iptv|" + file + "|x|", std::chrono::seconds(30)) != "OK")
            throw std::runtime_error("START failed:\n" + process->Log());
        started = Clock::now();
    }
    void Stop()
    {
        if (client->Command("STOP", std::chrono::seconds(30)) != "OK")
            throw std::runtime_error("STOP failed:\n" + process->Log());
        recorded.seconds = Seconds(Clock::now() - started);
    }
    std::string file;
    std::unique_ptr<ServerProcess> process;
    std::unique_ptr<Client> client;
    Clock::time_point started;
    Recorded recorded;
};

void PrintRow(const char* name, const Recorded& r)
{
    std::printf("%-22s %8.2f %10.2f %12jd %8.2f %10jd %7jd %7jd %6jd\n", name, r.cpu, r.seconds, r.bytes, r.Mbits(),
                static_cast<intmax_t>(r.ts.packets), static_cast<intmax_t>(r.ts.breaks),
                static_cast<intmax_t>(r.ts.lost), static_cast<intmax_t>(r.ts.syncLosses));
}

double LoadAverage()
{
    double load = 0;
    std::ifstream("/proc/loadavg") >> load;
    return load;
}

}  // namespace

int main(int argc, char** argv)
{
    gst_init(&argc, &argv);
    const int seconds = argc > 1 ? std::clamp(std::atoi(argv[1]), 5, 3600) : 60;
    const auto steady = std::chrono::seconds(seconds);
    std::printf("MPEG-TS over UDP on loopback at %.0f Mbit/s for %d s after %lld s of warm-up, %u cores, "
                "load average %.2f\n",
                kRateMbit, seconds, static_cast<long long>(kWarmUp.count()), std::thread::hardware_concurrency(),
                LoadAverage());
    std::string rmemMax;
    std::ifstream("/proc/sys/net/core/rmem_max") >> rmemMax;
    std::printf("net.core.rmem_max %s, running as %s\n", rmemMax.c_str(),
                ::geteuid() == 0 ? "root (udpsrc may force its 4 MiB buffer)" : "a user");
    TempDir dir;
    const std::string stream = dir / "stream.ts";
    // Long enough for the warm-up, the stretch, and the starts and stops around them.
    const double made = MakeStream(stream, static_cast<int>(kWarmUp.count()) + seconds + 10);
    std::printf("made %d s of the stream in %.1f s\n", static_cast<int>(kWarmUp.count()) + seconds + 10, made);

    // One stream to the server and to gst-launch side by side.
    const int serverPort = FreeUdpPort(), baselinePort = FreeUdpPort();
    pid_t sender = StartSender(stream, {serverPort, baselinePort});
    Server server(dir, 0, serverPort);
    const std::string baselineFile = dir / "baseline.ts";
    std::string baselineGraph = Replaced(ExampleGraph(baselinePort), "name=dump", "name=dump location=" + baselineFile);
    const pid_t baseline = GstLaunch(baselineGraph, {"-e"});
    const auto baselineStart = Clock::now();
    server.Start();
    std::this_thread::sleep_until(server.started + kWarmUp);
    const double serverWarm = CpuSeconds(server.process->Pid()), baselineWarm = CpuSeconds(baseline);
    std::this_thread::sleep_until(server.started + kWarmUp + steady);
    Recorded baselineRun;
    server.recorded.cpu = CpuSeconds(server.process->Pid()) - serverWarm;
    baselineRun.cpu = CpuSeconds(baseline) - baselineWarm;
    server.Stop();
    EndProcess(baseline, SIGINT);
    baselineRun.seconds = Seconds(Clock::now() - baselineStart);
    EndProcess(sender, SIGTERM);
    Judge(server.recorded, server.file);
    Judge(baselineRun, baselineFile);

    // Four servers at once, each with its own port and stream.
    std::vector<int> ports;
    for (int i = 0; i < 4; ++i)
        ports.push_back(FreeUdpPort());
    std::vector<std::unique_ptr<Server>> servers;
    for (int i = 0; i < 4; ++i)
        servers.push_back(std::make_unique<Server>(dir, i + 1, ports[static_cast<std::size_t>(i)]));
    sender = StartSender(stream, ports);
    for (auto& s : servers)
        s->Start();
    const auto fourStart = servers.back()->started;
    std::this_thread::sleep_until(fourStart + kWarmUp);
    std::vector<double> warm;
    for (auto& s : servers)
        warm.push_back(CpuSeconds(s->process->Pid()));
    std::this_thread::sleep_until(fourStart + kWarmUp + steady);
    for (std::size_t i = 0; i < servers.size(); ++i)
        servers[i]->recorded.cpu = CpuSeconds(servers[i]->process->Pid()) - warm[i];
    for (auto& s : servers)
        s->Stop();
    EndProcess(sender, SIGTERM);
    for (auto& s : servers)
        Judge(s->recorded, s->file);

    std::printf("%-22s %8s %10s %12s %8s %10s %7s %7s %6s\n", "", "CPU s", "recorded s", "bytes", "Mbit/s",
                "TS packets", "breaks", "lost", "unsync");
    PrintRow("larkspan", server.recorded);
    PrintRow("gst-launch-1.0 -e", baselineRun);
    const char* names[] = {"four servers: 1", "four servers: 2", "four servers: 3", "four servers: 4"};
    bool fourClean = true;
    for (std::size_t i = 0; i < servers.size(); ++i) {
        PrintRow(names[i], servers[i]->recorded);
        fourClean = fourClean && servers[i]->recorded.ts.lost == 0 && servers[i]->recorded.ts.breaks == 0 &&
                    servers[i]->recorded.ts.syncLosses == 0 && servers[i]->recorded.ts.packets > 0;
    }
    const auto& s = server.recorded.ts;
    std::printf("packets lost by larkspan: %jd  goal 0: %s\n", static_cast<intmax_t>(s.lost),
                s.lost == 0 && s.breaks == 0 && s.syncLosses == 0 && s.packets > 0 ? "met" : "missed");
    std::printf("CPU larkspan / gst-launch: %.3f  goal <= 1.05: %s\n", server.recorded.cpu / baselineRun.cpu,
                server.recorded.cpu <= 1.05 * baselineRun.cpu ? "met" : "missed");
    std::printf("four servers, packets lost in every file 0: %s\n", fourClean ? "met" : "missed");
    std::printf("load average at the end %.2f\n", LoadAverage());
    return 0;
}
