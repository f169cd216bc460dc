// SPDX-License-Identifier: GPL-2.0-or-later
// Faults against the real program: hostile peers, outside parties that
// misbehave (the Girder server, the tuner program, the capture source), an
// output that vanishes, and signals. For each: what is logged, that the
// server still answers, and that what was recorded stays.
#include "tests/support/AccountLines.h"
#include "tests/support/FakeGirderServer.h"
#include "tests/support/FakeStreamSource.h"
#include "tests/support/LogLines.h"
#include "tests/support/MediaFile.h"
#include "tests/support/ProcessInfo.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TestKind.h"
#include "tests/support/Waiting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <dirent.h>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace larkspan::test;
namespace fs = std::filesystem;

namespace {

// About six seconds of kLiveTsGraph: a player reads the duration of an
// MPEG-TS file from its first and last time stamps, and cannot always tell
// it for two or three seconds.
constexpr std::int64_t kPlayableBytes = 150000;
// About a second of it: the recording is still going.
constexpr std::int64_t kSecondOfBytes = 20000;

// Descriptors of pid that still hold a file someone has removed.
std::vector<std::string> RemovedFilesHeld(pid_t pid)
{
    std::vector<std::string> held;
    for (const auto& [fd, target] : Descriptors(pid))
        if (target.ends_with(" (deleted)"))
            held.push_back(target);
    return held;
}

bool WaitForFile(const std::string& path, std::chrono::milliseconds timeout = 20s)
{
    return WaitUntil([&] { return fs::exists(path); }, timeout, 20ms);
}

// Tuner programs. @OUT@ stands for the scene's output directory, where they
// leave marks: "tuning" when they start (holding their pid), "tuned" when
// they end by themselves.
std::string SleepingTuner(int seconds, bool ignoreSigterm = false)
{
    return std::string("#!/bin/sh\n") + (ignoreSigterm ? "trap '' TERM\n" : "") +
           "echo $$ > '@OUT@tuning.part' && mv '@OUT@tuning.part' '@OUT@tuning'\n"
           "sleep " + std::to_string(seconds) + "\n"
           "touch '@OUT@tuned'\n";
}

const std::string kForkingTuner =
    "#!/bin/sh\n"
    "sleep 60 </dev/null >/dev/null 2>&1 &\n"
    "echo $! > '@OUT@grandchild.part' && mv '@OUT@grandchild.part' '@OUT@grandchild'\n";

// What a scene is made of besides the server.
struct SceneSetup {
    std::string tuner;                    // the tuner program; empty: none
    std::optional<TGirderScript> girder;  // a Girder server; none: Girder off
    bool streamSource = false;            // capture from a network source, not the test picture
};

// A server with its graph file, its outside parties and an output directory.
struct Scene {
    explicit Scene(const SceneSetup& setup)
    {
        std::string ini = "[Graph]\nFileName=" + (files / "rec.grf") + "\n";
        std::string graph = kLiveTsGraph;
        if (setup.streamSource) {
            stream = RecordedStream();
            source = std::make_unique<TFakeStreamSource>(stream);
            graph = "tcpclientsrc name=capture host=127.0.0.1 port=" + std::to_string(source->Port()) +
                    " ! filesink name=dump";
        }
        SaveGraph(files / "rec.grf", graph);
        if (setup.girder) {
            girder = std::make_unique<TFakeGirderServer>(*setup.girder);
            ini += "[Girder]\nUseGirder=1\nGirderHost=127.0.0.1\nGirderPort=" + std::to_string(girder->Port()) +
                   "\nGirderPassword=secret\n";
        }
        if (!setup.tuner.empty()) {
            std::string script = setup.tuner;
            for (auto at = script.find("@OUT@"); at != std::string::npos; at = script.find("@OUT@"))
                script.replace(at, 5, out.Path());
            WriteFile(files / "tuner.sh", script);
            ::chmod((files / "tuner.sh").c_str(), 0755);
            ini += "[ExeTuner]\nUseExeTuner=1\nExeTunerPath=" + (files / "tuner.sh") + "\n";
        }
        server = std::make_unique<ServerProcess>(ini);
    }

    // Ten seconds of MPEG-TS, as a network source would send them.
    std::string RecordedStream()
    {
        const std::string path = files / "stream.ts";
        const int status = RunProgram({"gst-launch-1.0", "-q", "-e", "videotestsrc", "num-buffers=250", "!",
                                       "video/x-raw,format=I420,width=160,height=120,framerate=25/1", "!",
                                       "openh264enc", "!", "mpegtsmux", "!", "filesink", "location=" + path});
        if (status != 0)
            throw std::runtime_error("gst-launch-1.0 could not make the stream");
        return ReadFile(path);
    }

    // A START whose reply has come; the recording then writes to file.
    void StartRecording(const std::string& file)
    {
        Client client(server->Port());
        ASSERT_EQ(client.Command(Start(file), 60s), "OK");
    }

    pid_t PidIn(const std::string& markFile) { return static_cast<pid_t>(std::stol(ReadFile(out / markFile))); }

    TempDir out;    // recordings and the tuner's marks
    TempDir files;  // graph file, tuner program, stream
    std::string stream;
    std::unique_ptr<TFakeStreamSource> source;
    std::unique_ptr<TFakeGirderServer> girder;
    std::unique_ptr<ServerProcess> server;
};

// --- Faults the server lives through ----------------------------------------

struct FaultCase {
    const char* name;
    SceneSetup setup;
    // Brings the fault about, with out/a.ts as the recording it concerns.
    std::function<void(Scene&)> fault;
    // A part of the line the fault logs; empty: the log stays as it was.
    std::string logged;
    // Whether a.ts goes on growing after the fault.
    bool recordingGoesOn;
};

void ResetWhileItsStartIsTuning(Scene& s)
{
    Client client(s.server->Port());
    client.Send(Start(s.out / "a.ts") + "\n");
    ASSERT_TRUE(WaitForFile(s.out / "tuning"));
    client.Reset();
}

void LineOfOneMebibyteWithoutLineFeed(Scene& s)
{
    s.StartRecording(s.out / "a.ts");
    Client flooder(s.server->Port());
    try {
        flooder.Send(std::string(1024 * 1024, 'A'));
    } catch (const std::exception&) {
        // The server closed the connection before all of it went out.
    }
    EXPECT_TRUE(flooder.WaitClosed(30s));
}

void TenThousandRandomLinesFromFourClients(Scene& s)
{
    s.StartRecording(s.out / "a.ts");
    constexpr int kClients = 4;
    constexpr int kLinesEach = 2500;
    std::vector<std::string> outcomes(kClients);
    std::vector<std::thread> threads;
    for (int i = 0; i < kClients; ++i)
        threads.emplace_back([&, i] {
            try {
                Client client(s.server->Port());
                const timeval bound{30, 0};  // no send waits longer than this
                ::setsockopt(client.Fd(), SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
                std::mt19937 random(20240611u + static_cast<unsigned>(i));
                std::uniform_int_distribution<int> byte(0, 255), length(0, 300);
                const auto deadline = std::chrono::steady_clock::now() + 60s;
                for (int line = 0; line < kLinesEach && std::chrono::steady_clock::now() < deadline; ++line) {
                    std::string bytes;
                    for (int n = length(random); n > 0; --n) {
                        const char c = static_cast<char>(byte(random));
                        bytes += c == '\n' ? ' ' : c;
                    }
                    client.Send(bytes + "\n");
                }
                // Nothing was a command: the one reply is the NOOP's.
                client.Send("NOOP\n");
                const std::string reply = client.ReadLine(60s);
                outcomes[static_cast<std::size_t>(i)] = reply + "|" + client.ReadAvailable(200ms);
            } catch (const std::exception& e) {
                outcomes[static_cast<std::size_t>(i)] = e.what();
            }
        });
    for (auto& thread : threads)
        thread.join();
    for (const std::string& outcome : outcomes)
        EXPECT_EQ(outcome, "OK|");
}

void StartWithGirderFailing(Scene& s)
{
    s.StartRecording(s.out / "a.ts");
    // The handshake was tried and failed; the START went on without it.
    EXPECT_EQ(s.girder->Received().size(), 1u);
}

void TunerThatHangsForAWhile(Scene& s)
{
    Client starter(s.server->Port());
    starter.Send(Start(s.out / "a.ts") + "\n");
    ASSERT_TRUE(WaitForFile(s.out / "tuning"));
    Client other(s.server->Port());
    // Answered once the START has returned, which is after the tuner ended.
    EXPECT_EQ(other.Command("NOOP", 60s), "OK");
    EXPECT_TRUE(fs::exists(s.out / "tuned"));
    EXPECT_EQ(starter.ReadLine(60s), "OK");
}

void TunerThatForksAGrandchildAndExits(Scene& s)
{
    s.StartRecording(s.out / "a.ts");
    // The START returned when the tuner ended; its grandchild runs on, and
    // is not the server's to wait for.
    ASSERT_TRUE(fs::exists(s.out / "grandchild"));
    const pid_t grandchild = s.PidIn("grandchild");
    const ProcessStat stat = StatOf(grandchild);
    EXPECT_NE(stat.state, 0);
    EXPECT_NE(stat.state, 'Z');
    EXPECT_NE(stat.parent, s.server->Pid());
    ::kill(grandchild, SIGKILL);
}

void OutputDirectoryRemovedWhileRecording(Scene& s)
{
    fs::create_directory(s.out / "gone");
    s.StartRecording(s.out / "gone/a.ts");
    ASSERT_TRUE(WaitForFileSize(s.out / "gone/a.ts", 20000, 20s));
    fs::remove_all(s.out / "gone");
    Client client(s.server->Port());
    // The writer holds the removed file and goes on counting.
    EXPECT_GT(std::stoll(client.Command("GET_SIZE")), 20000);
    // The next file in the vanished directory cannot be opened.
    EXPECT_EQ(client.Command("SWITCH 7|" + (s.out / "gone/b.ts")), "OK");
    // ... and the removed one is let go, its space given back.
    EXPECT_EQ(RemovedFilesHeld(s.server->Pid()), std::vector<std::string>{});
}

void CaptureSourceFailsMidRecording(Scene& s)
{
    s.StartRecording(s.out / "a.ts");
    const auto size = static_cast<std::int64_t>(s.stream.size());
    Client client(s.server->Port());
    WaitUntil([&] { return std::stoll(client.Command("GET_SIZE")) >= size; }, 30s, 50ms);
    ASSERT_EQ(client.Command("GET_SIZE"), std::to_string(size));
    s.source->ResetCurrent();
    ASSERT_TRUE(s.server->WaitForLog("Pipeline error from /GstPipeline:", 30s));
    // The line comes before the pipeline is stopped; a command's action runs
    // after that on the same thread.
    EXPECT_EQ(client.Command("NOOP"), "OK");
    // Every byte that came before the failure is in the file, at its start
    // (the recording may go on after it once the source is back).
    const std::string recorded = ReadFile(s.out / "a.ts");
    EXPECT_TRUE(recorded.size() >= s.stream.size() && recorded.compare(0, s.stream.size(), s.stream) == 0)
        << recorded.size() << " bytes for " << size;
    EXPECT_GT(MediaDurationSeconds(s.out / "a.ts"), 0);
}

const FaultCase kFaultCases[] = {
    {"ResetWhileItsStartIsTuning", {SleepingTuner(2), std::nullopt, false}, ResetWhileItsStartIsTuning, "", true},
    {"LineOfOneMebibyteWithoutLineFeed", {}, LineOfOneMebibyteWithoutLineFeed,
     "Closed the connection from 127.0.0.1:", true},
    {"TenThousandRandomLinesFromFourClients", {}, TenThousandRandomLinesFromFourClients, "", true},
    // The handshake's real bound, 10 s, waited out once.
    {"GirderThatNeverAnswers", {"", TGirderScript{.silent = true}, false}, StartWithGirderFailing,
     "Girder error: No reply from 127.0.0.1:", true},
    {"GirderThatClosesMidHandshake", {"", TGirderScript{.hangUpAfterLines = 1}, false}, StartWithGirderFailing,
     "Girder error: Read from 127.0.0.1:", true},
    {"TunerThatHangsForAWhile", {SleepingTuner(4), std::nullopt, false}, TunerThatHangsForAWhile, "", true},
    {"TunerThatForksAGrandchildAndExits", {kForkingTuner, std::nullopt, false}, TunerThatForksAGrandchildAndExits, "", true},
    {"OutputDirectoryRemovedWhileRecording", {}, OutputDirectoryRemovedWhileRecording,
     "Could not open file", false},
    {"CaptureSourceFailsMidRecording", {"", std::nullopt, true}, CaptureSourceFailsMidRecording,
     "/GstTCPClientSrc:capture: Could not read from resource.", false},
};

void PrintTo(const FaultCase& c, std::ostream* out)
{
    *out << c.name;
}

class ServerLivesThrough : public ::testing::TestWithParam<FaultCase> {};

// The server's log but the tray's start-up line, which comes when the
// server has looked for a notification area, at any time: it says nothing
// of a fault.
std::string LogButTrayLine(ServerProcess& server)
{
    std::string log = server.Log();
    const std::string line = kNoNotificationAreaLine + "\n";
    if (const auto at = log.find(line); at != std::string::npos)
        log.erase(at, line.size());
    return log;
}

TEST_KIND(ServerLivesThrough, system, threads);
TEST_P(ServerLivesThrough, TheFaultIsLoggedAndWhatWasRecordedStays)
{
    const FaultCase& tc = GetParam();
    Scene s(tc.setup);
    const std::string logBefore = LogButTrayLine(*s.server);

    tc.fault(s);
    if (HasFatalFailure())
        return;
    if (!tc.logged.empty()) {
        EXPECT_TRUE(s.server->WaitForLog(tc.logged, 30s)) << s.server->Log();
    }

    Client client(s.server->Port());
    EXPECT_EQ(client.Command("NOOP", 60s), "OK");
    if (tc.logged.empty()) {
        // Nothing but the recording's own account.
        EXPECT_EQ(WithoutAccountLines(LogButTrayLine(*s.server)), WithoutAccountLines(logBefore));
    }
    EXPECT_EQ(ZombieChildren(s.server->Pid()), std::vector<pid_t>{});
    if (tc.recordingGoesOn) {
        const std::int64_t size = FileSize(s.out / "a.ts");
        EXPECT_TRUE(WaitForFileSize(s.out / "a.ts", std::max(size + kSecondOfBytes, kPlayableBytes), 30s));
    }
    EXPECT_EQ(client.Command("STOP", 60s), "OK");
    if (tc.recordingGoesOn) {
        EXPECT_GT(MediaDurationSeconds(s.out / "a.ts"), 0);
    }

    // The next recording, to a good path, records.
    EXPECT_EQ(client.Command(Start(s.out / "b.ts"), 60s), "OK");
    EXPECT_TRUE(WaitForFileSize(s.out / "b.ts", 20000, 30s));
    EXPECT_EQ(client.Command("STOP", 60s), "OK");
    EXPECT_EQ(ZombieChildren(s.server->Pid()), std::vector<pid_t>{});
    EXPECT_TRUE(s.server->Running());
}

INSTANTIATE_TEST_SUITE_P(Faults, ServerLivesThrough, ::testing::ValuesIn(kFaultCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Signals that end the server ---------------------------------------------

struct SignalCase {
    const char* name;
    std::string tuner;  // empty: none, and the signal comes mid-recording
    int signal;
    // The tuner is sent SIGTERM too, as a service manager ends a whole group.
    bool tunerToo;
    int exitStatus;  // -1: the signal ended it
};

const SignalCase kSignalCases[] = {
    {"SigtermWhileAStartIsTuning", SleepingTuner(2), SIGTERM, false, 0},
    {"SigtermWithATunerThatIgnoresIt", SleepingTuner(3, true), SIGTERM, true, 0},
    {"SigkillMidRecording", "", SIGKILL, false, -1},
};

void PrintTo(const SignalCase& c, std::ostream* out)
{
    *out << c.name;
}

class ServerEndsBySignal : public ::testing::TestWithParam<SignalCase> {};

TEST_KIND(ServerEndsBySignal, system, threads);
TEST_P(ServerEndsBySignal, WhenTheTunerHasEndedAndWithTheRecordingPlayable)
{
    const SignalCase& tc = GetParam();
    Scene s(SceneSetup{tc.tuner, std::nullopt, false});
    Client client(s.server->Port());
    client.Send(Start(s.out / "a.ts") + "\n");
    if (!tc.tuner.empty())
        ASSERT_TRUE(WaitForFile(s.out / "tuning"));
    else
        ASSERT_TRUE(WaitForFileSize(s.out / "a.ts", kPlayableBytes, 30s));
    if (tc.tunerToo)
        ::kill(s.PidIn("tuning"), SIGTERM);

    // The START finishes its tuning first: well within the 600 s bound.
    EXPECT_EQ(s.server->Stop(tc.signal, 60s), tc.exitStatus) << s.server->Log();
    if (!tc.tuner.empty()) {
        // The tuner was left to end by itself.
        EXPECT_TRUE(fs::exists(s.out / "tuned"));
    } else {
        EXPECT_GT(MediaDurationSeconds(s.out / "a.ts"), 0);
    }
    const std::string log = s.server->Log();
    EXPECT_EQ(log.find("error"), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(Signals, ServerEndsBySignal, ::testing::ValuesIn(kSignalCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
