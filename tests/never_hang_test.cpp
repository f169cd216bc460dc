// SPDX-License-Identifier: GPL-2.0-or-later
// Every command is answered within its bound whatever the pipeline does:
// sources that are not live and never stop by themselves, a branch that
// fails at once or never gets its programme, a queue holding seconds of data
// at STOP, a device node read as a file, a live source that stalls. Each
// graph shape runs quick command sequences again and again, as back-to-back
// recordings and a scheduler's retries do: the hangs these catch came after
// anything from 1 to 60 tries. Between sequences GET_SIZE and NOOP are
// answered too, and at the end the server is still running and serving.
#include "tests/support/Fifo.h"
#include "tests/support/LoopbackListener.h"
#include "tests/support/MediaFile.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TestKind.h"
#include "tests/support/Waiting.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <poll.h>
#include <thread>

using namespace larkspan::test;
namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// No new round begins once this has passed: a shape's case stays within
// about a minute on a busy machine, and has at least one round.
constexpr auto kRoundsBudget = 40s;
// MPEG-TS at a broadcast rate (3 Mbit/s), as a DVB device node gives it.
constexpr std::int64_t kBroadcastBytesPerSecond = 375000;

// Ten seconds of a noisy picture in H.264 in MPEG-TS (about 6 MB, so a few
// seconds at the broadcast rate come from the stream's start), made once
// per test process.
const std::string& BroadcastStream()
{
    static const std::string stream = [] {
        const TempDir dir;
        const std::string path = dir / "broadcast.ts";
        if (RunProgram({"gst-launch-1.0", "-q", "videotestsrc", "pattern=snow", "num-buffers=250", "!",
                        "video/x-raw,format=I420,width=320,height=240,framerate=25/1", "!", "openh264enc",
                        "bitrate=3000000", "!", "mpegtsmux", "!", "filesink", "location=" + path}) != 0)
            throw std::runtime_error("gst-launch-1.0 could not make the broadcast stream");
        return ReadFile(path);
    }();
    return stream;
}

// What the outside of a graph needs: a FIFO fed like a device node, a peer
// that accepts connections and sends nothing.
struct Surroundings {
    TempDir dir;
    std::atomic<bool> ending{false};  // the silent peer lets its connections go
    std::unique_ptr<TFifoFeeder> feeder;
    std::unique_ptr<TLoopbackListener> silentPeer;

    std::string FedFifo()
    {
        const std::string path = dir / "dvr0";
        MakeFifo(path);
        feeder = std::make_unique<TFifoFeeder>(path, BroadcastStream(), kBroadcastBytesPerSecond);
        return path;
    }

    int SilentPeerPort()
    {
        // Each connection is held, silent, until the server closes it.
        silentPeer = std::make_unique<TLoopbackListener>("the silent peer", 64, [this](UniqueFd connection) {
            while (!ending) {
                pollfd wait{connection.Get(), POLLIN, 0};
                char ignored[4096];
                if (::poll(&wait, 1, 100) == 1 && ::read(connection.Get(), ignored, sizeof ignored) <= 0)
                    return;
            }
        });
        return silentPeer->Port();
    }

    ~Surroundings() { ending = true; }
};

// What a file that a START or SWITCH began must be once it has been ended.
enum class Outcome {
    None,            // no dump filter: no file
    OnDisk,          // MPEG-TS or raw: there, whenever it was stopped
    DurationOnceFed  // Matroska: there, and with a duration once the muxer had its first frame
};

enum class Sequence { StartStop, StartStart, StartSwitchStop };

struct Shape {
    const char* name;
    // The graph's description, given what surrounds it.
    std::function<std::string(Surroundings&)> graph;
    Outcome outcome;
    std::string extension;
    // Rounds of each sequence, within kRoundsBudget.
    int rounds;
    std::vector<Sequence> sequences{Sequence::StartStop, Sequence::StartStart, Sequence::StartSwitchStop};
    // Time between the commands of a sequence; a GET_SIZE follows each wait.
    std::chrono::milliseconds dwell{0};
    // A line logged for every file begun, once the dwell has passed.
    std::string loggedForEachFile{};
    // After the rounds: bytes that a last START records before its STOP, and
    // then ffprobe reads the file as a video with a duration; 0: no such take.
    std::int64_t lastTakeBytes = 0;
    // The server's pipeline bounds, shortened for a shape that waits one out
    // at every file ("drain=1000"); empty: the product's own.
    std::string pipelineBounds{};
};

// A test picture that is not live, made at the rate it is shown.
const std::string kPacedPicture =
    "videotestsrc ! video/x-raw,format=I420,width=160,height=120,framerate=25/1 ! identity sync=true";

const Shape kHangShapes[] = {
    {"UrandomIntoFile", [](Surroundings&) { return "filesrc location=/dev/urandom ! filesink name=dump"; },
     Outcome::OnDisk, ".bin", 40},
    {"TestPictureThroughIdentity", [](Surroundings&) { return "videotestsrc ! identity ! filesink name=dump"; },
     Outcome::OnDisk, ".raw", 40},
    {"OneBufferWithoutDumpFilter", [](Surroundings&) { return "videotestsrc num-buffers=1 ! fakesink"; },
     Outcome::None, "", 60},
    {"PacedPictureIntoMatroska",
     [](Surroundings&) {
         return kPacedPicture + " ! openh264enc ! h264parse ! matroskamux ! filesink name=dump";
     },
     Outcome::DurationOnceFed, ".mkv", 6, {Sequence::StartStop, Sequence::StartStart, Sequence::StartSwitchStop},
     0ms, "", 20000},
    {"ZeroThroughBigQueue",
     [](Surroundings&) {
         return "filesrc location=/dev/zero ! queue max-size-bytes=33554432 max-size-buffers=0 max-size-time=0 "
                "! filesink name=dump";
     },
     Outcome::OnDisk, ".bin", 40},
    {"DemuxerThatNeverFindsItsProgramme",
     [](Surroundings&) {
         return "filesrc location=/dev/urandom ! tee name=t t. ! queue ! filesink name=dump "
                "t. ! queue ! tsdemux ! fakesink";
     },
     Outcome::OnDisk, ".bin", 2, {Sequence::StartStop, Sequence::StartSwitchStop}, 1000ms, "", 0, "drain=1000"},
    {"BranchThatFailsAtOnce",
     [](Surroundings&) {
         return kPacedPicture + " ! filesink name=dump souphttpsrc name=web location=http://127.0.0.1:" +
                std::to_string(RefusingPort()) + "/ ! fakesink";
     },
     Outcome::OnDisk, ".raw", 2, {Sequence::StartStop, Sequence::StartSwitchStop}, 1000ms,
     "/GstSoupHTTPSrc:web: "},
    {"DeviceNodeReadAsAFile",
     [](Surroundings& s) { return "filesrc location=" + s.FedFifo() + " ! tsparse ! filesink name=dump"; },
     Outcome::OnDisk, ".ts", 40, {Sequence::StartStop, Sequence::StartStart, Sequence::StartSwitchStop}, 0ms, "",
     kBroadcastBytesPerSecond * 2},
    // A file ended this soon waits out the drain's bound: the demuxer has no
    // pads yet, so end-of-stream does not get through to the muxer. The
    // bound is shortened; TenSecondsQueuedAtStop waits the real one.
    {"DeviceNodeThroughDemuxerAndMuxer",
     [](Surroundings& s) {
         return "filesrc location=" + s.FedFifo() + " ! tsdemux ! h264parse ! mpegtsmux ! filesink name=dump";
     },
     Outcome::OnDisk, ".ts", 2, {Sequence::StartStop, Sequence::StartStart, Sequence::StartSwitchStop}, 0ms, "",
     kBroadcastBytesPerSecond * 2, "drain=1000"},
    {"TenSecondsQueuedAtStop",
     [](Surroundings&) {
         return "videotestsrc ! video/x-raw,format=I420,width=160,height=120,framerate=25/1 "
                "! queue max-size-time=10000000000 max-size-buffers=0 max-size-bytes=0 "
                "! identity sync=true ! jpegenc ! matroskamux ! filesink name=dump";
     },
     Outcome::DurationOnceFed, ".mkv", 1, {Sequence::StartStop, Sequence::StartSwitchStop}, 1000ms},
    {"LivePicture", [](Surroundings&) { return kLiveTsGraph; }, Outcome::OnDisk, ".ts", 40,
     {Sequence::StartStop, Sequence::StartStart, Sequence::StartSwitchStop}, 0ms, "", 40000},
    {"LiveSourceNobodySendsTo",
     [](Surroundings&) {
         return "udpsrc port=" + std::to_string(FreeUdpPort()) + " ! filesink name=dump";
     },
     Outcome::OnDisk, ".ts", 60},
    {"NetworkSourceThatSendsNothing",
     [](Surroundings& s) {
         return "tcpclientsrc host=127.0.0.1 port=" + std::to_string(s.SilentPeerPort()) + " ! filesink name=dump";
     },
     Outcome::OnDisk, ".ts", 60},
};

// How the graph is kept between recordings.
struct Settings {
    const char* name;
    std::string ini;
    // Only START then STOP: what differs is what STOP does.
    bool onlyStartStop;
};

const Settings kSettings[] = {
    {"GraphKept", "UnloadGraphOnSwitch=0\nUnloadGraphOnStop=0\n", false},
    {"UnloadedOnSwitch", "UnloadGraphOnSwitch=1\nUnloadGraphOnStop=0\n", false},
    {"UnloadedOnStop", "UnloadGraphOnSwitch=0\nUnloadGraphOnStop=1\n", true},
};

struct HangCase {
    const Shape* shape;
    const Settings* settings;
};

void PrintTo(const HangCase& c, std::ostream* out)
{
    *out << c.shape->name << '_' << c.settings->name;
}

std::vector<HangCase> AllCases()
{
    std::vector<HangCase> cases;
    for (const Shape& shape : kHangShapes)
        for (const Settings& settings : kSettings)
            cases.push_back({&shape, &settings});
    return cases;
}

// The server recording shape, and its scheduler's connection.
class CommandsAnswered : public ::testing::TestWithParam<HangCase> {
protected:
    CommandsAnswered()
        : shape_(*GetParam().shape),
          server_(Ini(shape_.graph(surroundings_), GetParam().settings->ini), true, Environment()),
          client_(server_.Port())
    {
    }

    std::string Ini(const std::string& description, const std::string& settings)
    {
        SaveGraph(surroundings_.dir / "rec.grf", description);
        return "[Graph]\nFileName=" + (surroundings_.dir / "rec.grf") + "\n" + settings;
    }

    std::vector<std::string> Environment() const
    {
        if (shape_.pipelineBounds.empty())
            return {};
        return {"LARKSPAN_TEST_PIPELINE_BOUNDS=" + shape_.pipelineBounds};
    }

    // Sends command; fails the test when no reply came within the bound or
    // the reply is not the one wanted ("" wants a number).
    std::string Ask(const std::string& command, const std::string& wanted = "OK")
    {
        const auto sent = Clock::now();
        std::string reply;
        try {
            reply = client_.Command(command, kCommandBound);
        } catch (const std::exception& e) {
            ADD_FAILURE() << command << ": " << e.what() << " (after " << SecondsSince(sent) << " s)\n"
                          << server_.Log();
            answering_ = false;
            return {};
        }
        if (wanted.empty() ? reply.empty() || reply.find_first_not_of("0123456789") != std::string::npos
                           : reply != wanted)
            ADD_FAILURE() << command << " was answered '" << reply << "'\n" << server_.Log();
        return reply;
    }

    // A START or SWITCH into a new file; then the dwell, and GET_SIZE.
    void Begin(bool isSwitch)
    {
        const std::string file = out_ / (std::to_string(++filesBegun_) + shape_.extension);
        files_.push_back(file);
        Ask(isSwitch ? "SWITCH 7|" + file : "START |5|x|" + file + "|y|");
        if (answering_ && shape_.dwell > 0ms) {
            std::this_thread::sleep_for(shape_.dwell);
            Ask("GET_SIZE", "");
            // A Matroska file is judged as one that had its first frame: the
            // muxer's header has reached the writer (200 means nothing yet).
            if (shape_.outcome == Outcome::DurationOnceFed) {
                EXPECT_TRUE(WaitUntil([&] { return !answering_ || Ask("GET_SIZE", "") != "200"; }, 20s, 100ms))
                    << file << " got nothing\n" << server_.Log();
            }
            if (answering_ && !shape_.loggedForEachFile.empty()) {
                EXPECT_TRUE(WaitUntil([&] { return Occurrences(shape_.loggedForEachFile) >= filesBegun_; },
                                      kCommandBound))
                    << "'" << shape_.loggedForEachFile << "' logged " << Occurrences(shape_.loggedForEachFile)
                    << " times for " << filesBegun_ << " files\n"
                    << server_.Log();
            }
        }
    }

    int Occurrences(const std::string& text)
    {
        const std::string log = server_.Log();
        int count = 0;
        for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
            ++count;
        return count;
    }

    void Run(Sequence sequence)
    {
        Begin(false);
        if (answering_ && sequence != Sequence::StartStop)
            Begin(sequence == Sequence::StartSwitchStop);
        if (answering_)
            Ask("STOP");
        if (answering_)
            Ask("GET_SIZE", "");
        if (answering_)
            Ask("NOOP");
    }

    // The files of the sequence just ended are what they must be; then they
    // go, so that the fast shapes do not fill the disk.
    void CheckFiles()
    {
        for (const std::string& file : files_) {
            if (shape_.outcome != Outcome::None && !fs::exists(file)) {
                // The first missing file says why; the later ones only name themselves.
                ADD_FAILURE() << file << " is missing\n" << (missingSeen_++ ? "" : server_.Log());
            }
            if (shape_.outcome == Outcome::DurationOnceFed) {
                // The muxer writes its header with the first frame; a file
                // ended before that has no tracks.
                const ProbedMedia media = ProbeMedia(file);
                if (media.video || shape_.dwell > 0ms) {
                    EXPECT_GT(media.duration, 0) << file << " (" << FileSize(file) << " bytes)\n" << server_.Log();
                }
            }
            std::error_code ignored;
            fs::remove(file, ignored);
        }
        files_.clear();
    }

    // START, records, STOP: the file is a video with a duration.
    void LastTake()
    {
        const std::string file = out_ / ("last" + shape_.extension);
        Ask("START |5|x|" + file + "|y|");
        if (!answering_)
            return;
        const bool recorded = WaitUntil(
            [&] {
                const std::string size = Ask("GET_SIZE", "");
                return !answering_ || (!size.empty() && std::stoll(size) >= shape_.lastTakeBytes);
            },
            60s, 100ms);
        EXPECT_TRUE(recorded) << file << " stays at " << FileSize(file) << " bytes\n" << server_.Log();
        if (answering_)
            Ask("STOP");
        if (!answering_)
            return;
        const ProbedMedia media = ProbeMedia(file);
        EXPECT_TRUE(media.video) << file;
        EXPECT_GT(media.duration, 0) << file;
    }

    const Shape& shape_;
    Surroundings surroundings_;  // before the server: the graph names its parts
    TempDir out_;
    ServerProcess server_;
    Client client_;
    bool answering_ = true;  // false once a command went unanswered
    std::vector<std::string> files_;  // of the sequence going on
    int filesBegun_ = 0;               // by START or SWITCH, each its own name
    int missingSeen_ = 0;              // files found missing so far
};

TEST_KIND(CommandsAnswered, system);
TEST_P(CommandsAnswered, WithinTheirBoundRoundAfterRound)
{
    const auto begun = Clock::now();
    int roundsRun = 0;
    for (int round = 0; round < shape_.rounds && answering_; ++round) {
        if (round > 0 && Clock::now() - begun > kRoundsBudget)
            break;
        for (const Sequence sequence : shape_.sequences) {
            if (GetParam().settings->onlyStartStop && sequence != Sequence::StartStop)
                continue;
            Run(sequence);
            if (!answering_)
                break;
            CheckFiles();
        }
        ++roundsRun;
    }
    if (answering_ && shape_.lastTakeBytes > 0)
        LastTake();
    if (answering_)
        Ask("NOOP");
    EXPECT_TRUE(server_.Running()) << server_.Log();
    RecordProperty("rounds", roundsRun);
}

INSTANTIATE_TEST_SUITE_P(Shapes, CommandsAnswered, ::testing::ValuesIn(AllCases()), [](const auto& info) {
    return std::string(info.param.shape->name) + "_" + info.param.settings->name;
});

}  // namespace
