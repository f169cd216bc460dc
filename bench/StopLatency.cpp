// SPDX-License-Identifier: GPL-2.0-or-later
#include "bench/StopLatency.h"

#include "bench/DemoGraph.h"
#include "bench/GstLaunchChild.h"
#include "tests/support/MediaFile.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/Waiting.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace larkspan::test;
using Clock = std::chrono::steady_clock;

namespace {

// A STOP, or gst-launch's exit after SIGINT, that takes longer has failed.
constexpr auto kStopBound = std::chrono::seconds(30);
// START's reply, and the file's first byte after it.
constexpr auto kStartBound = std::chrono::seconds(20);

// One way of producing the picture, given to both sides: ServerSide loads description from a graph
// file, while gst-launch gets it with a location added. name is the printed heading and extension
// the recording's file ending.
struct SourceKind {
    const char* name;
    std::string description;  // its file sink is named dump
    const char* extension;
    bool matroska;  // read back with ffprobe as well: its duration needs the trailer
};

// The not-live picture is paced by identity sync=true, as a file played at
// its own speed would be. Unpaced, it runs as fast as the encoder takes it;
// small frames keep that file small.
const std::vector<SourceKind>& Kinds()
{
    static const std::vector<SourceKind> kinds{
        {"1 live, MPEG-TS", kDemoGraph, "ts", false},
        {"2 not live, as fast as it reads, MPEG-TS",
         "videotestsrc ! video/x-raw,format=I420,width=160,height=120,framerate=25/1 ! openh264enc "
         "! mpegtsmux ! filesink name=dump",
         "ts", false},
        {"3 not live, paced, MPEG-TS",
         "videotestsrc ! video/x-raw,format=I420,width=640,height=480,framerate=25/1 ! identity sync=true "
         "! openh264enc ! mpegtsmux ! filesink name=dump",
         "ts", false},
        {"4 not live, paced, Matroska",
         "videotestsrc ! video/x-raw,format=I420,width=640,height=480,framerate=25/1 ! identity sync=true "
         "! openh264enc ! h264parse ! matroskamux ! filesink name=dump",
         "mkv", true},
    };
    return kinds;
}

// What one recording gave. The defaults describe a failure, so a round returned early counts as
// not stopped and not complete, and Range() skips its durations of -1.
struct Round {
    std::optional<double> stop;  // seconds; nothing when it failed
    double duration = -1;        // GStreamer's discoverer
    double probed = -1;          // ffprobe, Matroska only
    bool complete = false;
};

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Fills in the durations, then deletes the recording, so call it once and after the writer is done
// with the file. MPEG-TS is complete with a positive discoverer duration; Matroska needs a
// positive ffprobe one too, so 1.5 and -1 is incomplete. A failed removal is ignored.
void ReadBack(const SourceKind& kind, const std::string& file, Round& round)
{
    round.duration = MediaDurationSeconds(file);
    if (kind.matroska)
        round.probed = ProbeMedia(file).duration;
    round.complete = round.duration > 0 && (!kind.matroska || round.probed > 0);
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
}

// The real server with the kind's graph, kept across rounds as a scheduler
// would; replaced when it fails to answer.
class ServerSide {
public:
    explicit ServerSide(std::string graphFile) : ini_("[Graph]\nFileName=" + std::move(graphFile) + "\n") { Start(); }

    // Runs one recording and times its STOP. Only a command that throws fails the round and
    // replaces the server; a reply other than OK is printed and the round goes on. A failed START
    // returns at once, with nothing read back.
    Round Record(const SourceKind& kind, const std::string& file, std::chrono::milliseconds recordFor)
    {
        Round round;
        try {
            const std::string reply = client_->Command("START |1|bench|" + file + "|x|", kStartBound);
            if (reply != "OK")
                std::printf("    larkspan: START answered '%s'\n", reply.c_str());
        } catch (const std::exception&) {
            std::printf("    larkspan: START not answered within %.0f s: failed; the server is replaced\n",
                        Seconds(kStartBound));
            Start();
            return round;
        }
        if (!WaitForFileSize(file, 1, kStartBound))
            std::printf("    larkspan: no byte on disk within %.0f s of START\n",
                        Seconds(kStartBound));
        std::this_thread::sleep_for(recordFor);
        const auto stop = Clock::now();
        try {
            const std::string reply = client_->Command("STOP", kStopBound);
            // Reached only when Command() returned, so an empty stop below means that STOP was not
            // answered.
            round.stop = Seconds(Clock::now() - stop);
            if (reply != "OK")
                std::printf("    larkspan: STOP answered '%s'\n", reply.c_str());
        } catch (const std::exception&) {
            std::printf("    larkspan: STOP not answered within %.0f s: failed; the server is replaced\n",
                        Seconds(kStopBound));
        }
        // Before any Start(), which drops this server and resets logSeen_.
        ReportDrainLines();
        if (!round.stop)
            Start();
        // After Start(), so that a server that missed its STOP is gone and no longer writing the
        // file.
        ReadBack(kind, file, round);
        return round;
    }

private:
    // A quick STOP that skipped the drain is no success: the server says so
    // in its log, and the line is shown with the round.
    void ReportDrainLines()
    {
        const std::string log = server_->Log();
        for (std::size_t at = log.find("Stopped without", logSeen_); at != std::string::npos;
             at = log.find("Stopped without", at + 1)) {
            const std::size_t end = log.find('\n', at);
            std::printf("    larkspan log: %s\n", log.substr(at, end == std::string::npos ? end : end - at).c_str());
        }
        // The next round searches from here, so that a line is reported once, with the round it
        // belongs to.
        logSeen_ = log.size();
    }

    // Also serves as the restart: the constructor calls it with both pointers empty, Record()
    // after a failure. The client goes before its server, and the old server before the new one is
    // made; assigning alone would have both alive at once.
    void Start()
    {
        logSeen_ = 0;
        client_.reset();
        server_.reset();  // SIGTERM, SIGKILL after 10 s
        server_ = std::make_unique<ServerProcess>(ini_);
        client_ = std::make_unique<Client>(server_->Port());
    }

    std::string ini_;
    std::unique_ptr<ServerProcess> server_;
    std::unique_ptr<Client> client_;
    std::size_t logSeen_ = 0;
};

// The baseline's counterpart to Record(), with a fresh child for each round. The wait also ends
// when the child exits, so a graph that cannot run does not take the full 20 s.
Round RecordWithGstLaunch(const SourceKind& kind, const std::string& file, std::chrono::milliseconds recordFor)
{
    Round round;
    GstLaunchChild child(WithDumpLocation(kind.description, file));
    // Signalled before its pipeline runs, gst-launch would only show how
    // fast it starts.
    WaitUntil([&] { return FileSize(file) > 0 || !child.Running(); }, kStartBound, std::chrono::milliseconds(5));
    if (!child.Running()) {
        std::printf("    gst-launch: ended by itself before STOP, exit status %d: failed\n", child.ExitStatus());
        ReadBack(kind, file, round);
        return round;
    }
    if (FileSize(file) <= 0)
        std::printf("    gst-launch: no byte on disk within %.0f s\n", Seconds(kStartBound));
    std::this_thread::sleep_for(recordFor);
    round.stop = child.Interrupt(kStopBound);
    if (!round.stop)
        std::printf("    gst-launch: no exit within %.0f s of SIGINT: failed; killed\n",
                    Seconds(kStopBound));
    else if (child.ExitStatus() != 0)
        std::printf("    gst-launch: exit status %d\n", child.ExitStatus());
    ReadBack(kind, file, round);
    return round;
}

// Stands for a failed round in the arithmetic: it sorts after every real time, turns an average it
// enters infinite, and Figure() prints it as failed.
constexpr double kFailed = std::numeric_limits<double>::infinity();

std::vector<double> StopTimes(const std::vector<Round>& rounds)
{
    std::vector<double> times;
    for (const Round& r : rounds)
        times.push_back(r.stop.value_or(kFailed));
    std::sort(times.begin(), times.end());
    return times;
}

// A failed round counts as longer than any other.
double Median(const std::vector<double>& sorted)
{
    if (sorted.empty())
        return kFailed;
    const std::size_t n = sorted.size();
    // With 5 rounds this is the third time, with 4 the mean of the second and third. If two of 4
    // failed, the mean is infinite and so the median is failed.
    return n % 2 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
}

std::string Figure(double seconds, const char* unit = "")
{
    if (std::isinf(seconds))
        return "failed";
    char text[32];
    std::snprintf(text, sizeof text, "%.3f%s", seconds, unit);
    return text;
}

// field chooses which duration of the round to span, the discoverer's or ffprobe's. Values of 0 or
// less mean none was read and are left out: 1.52, -1 and 1.48 give "1.48 to 1.52 s".
std::string Range(const std::vector<Round>& rounds, double Round::*field)
{
    // Inverted bounds, so that the first value kept sets both; low stays infinite when no round
    // had one.
    double low = kFailed, high = -kFailed;
    for (const Round& r : rounds) {
        if (r.*field <= 0)
            continue;
        low = std::min(low, r.*field);
        high = std::max(high, r.*field);
    }
    if (std::isinf(low))
        return "none";
    char text[48];
    std::snprintf(text, sizeof text, "%.2f to %.2f s", low, high);
    return text;
}

// Prints one side's table row. stopped and complete are counted apart because a killed child has
// no stop time yet may leave a file that reads back. The worst is the last sorted time, so one
// failed round makes it failed.
void PrintSide(const char* name, const SourceKind& kind, const std::vector<Round>& rounds)
{
    const std::vector<double> times = StopTimes(rounds);
    const auto stopped = std::count_if(rounds.begin(), rounds.end(), [](const Round& r) { return r.stop.has_value(); });
    const auto complete = std::count_if(rounds.begin(), rounds.end(), [](const Round& r) { return r.complete; });
    std::printf("  %-12s %8s %8s   %2td/%zu %6td/%zu    %s", name, Figure(Median(times)).c_str(),
                Figure(times.empty() ? kFailed : times.back()).c_str(), stopped, rounds.size(), complete,
                rounds.size(), Range(rounds, &Round::duration).c_str());
    if (kind.matroska)
        std::printf(", ffprobe %s", Range(rounds, &Round::probed).c_str());
    std::printf("\n");
}

void PrintLoad(const char* when)
{
    double load[1] = {0};
    if (::getloadavg(load, 1) == 1)
        std::printf("load average %s: %.2f\n", when, load[0]);
}

}  // namespace

// Goes over Kinds() twice: the first pass records and keeps the rounds, the second prints the
// table from them, so results[k] must belong to Kinds()[k]. Each kind gets its own graph file and
// a ServerSide that lives until the kind's last round.
void MeasureStopLatency(const StopLatencyOptions& options)
{
    const auto begun = Clock::now();
    std::printf("STOP latency per source kind: %d rounds each, %.1f s recorded from the first byte, "
                "gst-launch-1.0 -e and larkspan alternating; %u cores\n",
                options.rounds, std::chrono::duration<double>(options.recordFor).count(),
                std::thread::hardware_concurrency());
    PrintLoad("at the start");
    std::fflush(stdout);
    TempDir dir;
    struct Result {
        std::vector<Round> server, baseline;
    };
    std::vector<Result> results;
    for (std::size_t k = 0; k < Kinds().size(); ++k) {
        const SourceKind& kind = Kinds()[k];
        std::printf("%s\n", kind.name);
        const std::string graph = dir / ("kind" + std::to_string(k + 1) + ".grf");
        SaveGraph(graph, kind.description);
        ServerSide server(graph);
        Result result;
        for (int r = 0; r < options.rounds; ++r) {
            const std::string stem = dir / ("kind" + std::to_string(k + 1) + "-" + std::to_string(r + 1));
            result.baseline.push_back(RecordWithGstLaunch(kind, stem + "-gst." + kind.extension, options.recordFor));
            result.server.push_back(server.Record(kind, stem + "-larkspan." + kind.extension, options.recordFor));
            std::printf("    round %d: gst-launch %s, larkspan %s\n", r + 1,
                        Figure(result.baseline.back().stop.value_or(kFailed), " s").c_str(),
                        Figure(result.server.back().stop.value_or(kFailed), " s").c_str());
            std::fflush(stdout);
        }
        results.push_back(std::move(result));
    }

    std::printf("\nSTOP to OK (larkspan), SIGINT to exit (gst-launch-1.0 -e), seconds\n");
    std::printf("  %-12s %8s %8s  %7s %9s   %s\n", "", "median", "worst", "stopped", "complete", "duration read back");
    for (std::size_t k = 0; k < Kinds().size(); ++k) {
        const SourceKind& kind = Kinds()[k];
        const Result& result = results[k];
        std::printf("%s\n", kind.name);
        PrintSide("larkspan", kind, result.server);
        PrintSide("gst-launch", kind, result.baseline);
        const double server = Median(StopTimes(result.server));
        const double baseline = Median(StopTimes(result.baseline));
        // Without a baseline there is no figure to double, and an infinite bound would call
        // anything met.
        if (std::isinf(baseline)) {
            std::printf("  goal: not judged, gst-launch's median is a failed round\n");
            continue;
        }
        // A baseline of 0.030 s gives 0.100, one of 0.080 s gives 0.160. A failed server median is
        // infinite and so missed.
        const double bound = std::max(2 * baseline, 0.100);
        std::printf("  goal: larkspan median <= %.3f s (2x gst-launch's or 100 ms, the larger): %s\n", bound,
                    server <= bound ? "met" : "missed");
    }
    PrintLoad("at the end");
    std::printf("took %.0f s\n", Seconds(Clock::now() - begun));
}
