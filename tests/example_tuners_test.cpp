// SPDX-License-Identifier: GPL-2.0-or-later
// The tuner programs in examples/tuners, run on the channel as the server
// splits it, against stand-ins of the tools they call (dvbv5-zap, v4l2-ctl,
// curl); and one run by the real server for a START and a SWITCH.
#include "platform/os/CommandLine.h"
#include "tests/support/Examples.h"
#include "tests/support/LoopbackListener.h"
#include "tests/support/MediaFile.h"
#include "tests/support/Process.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TestKind.h"
#include "tests/support/Waiting.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <netinet/in.h>
#include <set>
#include <signal.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace larkspan::test;
using ::testing::HasSubstr;
namespace fs = std::filesystem;

namespace {

// A stand-in for a tool a tuner calls: it adds its arguments (each ended by
// NUL, the call ended by RS) to a calls file, then does what the behaviour
// says.
std::string FakeTool(const std::string& callsFile, const std::string& behaviour)
{
    // The shell's "$@" in quotes keeps each argument apart, blanks and all, and printf repeats its
    // format for each one. The octal \036 written here is the same RS byte that ToolCalls looks
    // for, so the two must change together. The braces let both printf commands append to the file
    // as one group. The file's path stands in single quotes, so it must not hold one itself.
    return "#!/bin/sh\n"
           "{ printf '%s\\0' \"$@\"; printf '\\036'; } >> '" +
           callsFile + "'\n" + behaviour + "\n";
}

// The dvbv5-zap behaviours: locks and holds the channel; cannot tune; holds
// without a lock. Ended by a signal, a holding zap ends its sleep too: left
// behind, the sleep would keep the tuner's log keeper reading for ten minutes.
const std::string kZapLocks = "echo 'Lock   (0x1f) Signal= -41.00dBm C/N= 31.00dB'\n"
                              "echo \"DVR interface '/dev/dvb/adapter0/dvr0' can now be opened\"\n"
                              "trap 'kill $! 2>/dev/null; exit 0' TERM INT QUIT\nsleep 600 & wait";
// The reason goes to standard error and the status is 1; the tuner is expected to pass this text
// on in its own message.
const std::string kZapFails = "echo 'ERROR    channel not found' >&2\nexit 1";
// The sleep runs in the background because a shell runs a trap only once its foreground command
// has ended, whereas a signal interrupts wait at once. $! is the pid of that sleep.
const std::string kZapNoLock = "trap 'kill $! 2>/dev/null; exit 0' TERM INT QUIT\nsleep 600 & wait";

using Calls = std::vector<std::vector<std::string>>;

// A place for one tuner: fake tools first on PATH, their calls, settings.
class TunerBench {
public:
    // Every tool starts out as one that succeeds, so a test replaces only the tool whose failure
    // it is about. The v4l2 table is not made here: a test that needs one writes it.
    TunerBench()
    {
        // SetTool writes into bin, so the directory has to be there before the first call of it.
        fs::create_directory(dir / "bin");
        fs::create_directory(dir / "state");
        WriteFile(dir / "channels.conf", "");
        SetTool("dvbv5-zap", kZapLocks);
        SetTool("v4l2-ctl", "exit 0");
        SetTool("curl", "exit 0");
    }
    // The body runs before the member dir is destroyed, so the pid files can still be read. atoi
    // gives 0 for a file without a number, and kill with 0 would signal the test's own process
    // group; hence the check for a pid above 0.
    ~TunerBench()
    {
        // A zap left holding its channel ends with the test.
        for (const auto& entry : fs::directory_iterator(dir / "state"))
            if (entry.path().extension() == ".pid")
                if (const pid_t pid = std::atoi(ReadFile(entry.path()).c_str()); pid > 0)
                    ::kill(pid, SIGTERM);
    }

    // Setting a tool again replaces its behaviour but keeps the calls recorded so far. All tools
    // write to the one calls file without their names, so a test sees the order of calls across
    // tools, but not which tool took each.
    void SetTool(const std::string& name, const std::string& behaviour)
    {
        // The script needs its execute bits as well, or the search along PATH would pass it over
        // and could find the real tool.
        WriteFile(dir / ("bin/" + name), FakeTool(dir / "calls", behaviour));
        ::chmod((dir / ("bin/" + name)).c_str(), 0755);
    }

    std::vector<std::string> Environment() const
    {
        return {"PATH=" + (dir / "bin") + ":/usr/bin:/bin",
                "LARKSPAN_DVB_CHANNELS=" + (dir / "channels.conf"),
                "LARKSPAN_TUNER_STATE=" + (dir / "state"),
                "LARKSPAN_V4L2_CHANNELS=" + (dir / "v4l2-channels"),
                "LARKSPAN_V4L2_DEVICE=/dev/video7",
                "LARKSPAN_TUNER_URL=http://192.0.2.20/tune"};
    }

    // Runs the tuner as the server does: "ExeTunerPath channel" taken apart
    // at blanks, no shell.
    ProgramOutput Tune(const std::string& tuner, const std::string& channel,
                       const std::vector<std::string>& settings = {}) const
    {
        // A command line that cannot be split throws instead of returning a status, so that it is
        // not mistaken for a refusal by the tuner itself.
        TCommandLine commandLine;
        if (FAILED(SplitCommandLine(TunerPath(tuner) + " " + channel, "", commandLine)))
            throw std::runtime_error("no tuner " + tuner);
        // env takes NAME=value words from left to right, and the last value for a name counts. The
        // settings therefore follow the bench's own and can override them, as an empty
        // LARKSPAN_TUNER_STATE= does. The first word without "=" is the program to run, so it must
        // come after all of them.
        std::vector<std::string> args = Environment();
        args.insert(args.end(), settings.begin(), settings.end());
        args.push_back(commandLine.Program);
        args.insert(args.end(), commandLine.Arguments.begin(), commandLine.Arguments.end());
        return RunForOutput("/usr/bin/env", args);
    }

    // Reads back what FakeTool wrote: NUL closes an argument, RS closes a call. The bytes "-a" NUL
    // "0" NUL RS become one call {"-a", "0"}. A call whose RS is not written yet is left out, and
    // without a calls file the answer is empty, which is how a test sees that no tool ran.
    Calls ToolCalls() const
    {
        Calls calls;
        if (!fs::exists(dir / "calls"))
            return calls;
        std::vector<std::string> call;
        std::string arg;
        for (char c : ReadFile(dir / "calls")) {
            if (c == '\0') {
                call.push_back(arg);
                arg.clear();
            } else if (c == '\036') {
                calls.push_back(call);
                call.clear();
            } else {
                arg += c;
            }
        }
        return calls;
    }

    // Gives -1 when there is no pid file, which the tests take as "no zap is held". The newline
    // behind the number does no harm, as atoi stops there.
    pid_t ZapPid() const
    {
        const std::string path = dir / "state/larkspan-dvb0.pid";
        return fs::exists(path) ? std::atoi(ReadFile(path).c_str()) : -1;
    }

    // Public because the tests put tables into it and look for files left in it.
    TempDir dir;
};

// True as soon as the process is gone or a zombie, false if it still runs when the bound is over.
// It polls every 20 ms, as waitpid works only for one's own children and the tuner, not the test,
// started this process.
bool ProcessEnds(pid_t pid, std::chrono::milliseconds bound)
{
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < deadline) {
        // Not our child: gone once /proc forgets it or it is a zombie of init's.
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), {});
        // A stat line reads like "1234 (sh) Z 1 ...", with the state right behind the name in
        // parentheses. The text is empty when the file could not be opened, which means the
        // process no longer exists.
        if (text.empty() || text.find(") Z ") != std::string::npos)
            return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

// The expected calls are a function, not a list, because they hold paths of a bench that exists
// only while its test runs.
struct TunerKind {
    const char* tuner;
    // The calls the tuner makes for channel, the one at index in the v4l2 table.
    std::function<Calls(const TunerBench&, const std::string& channel, std::size_t index)> expected;
};

// Channels that must reach the tool (or the table) as they are. @OUT@ is
// the bench's directory: a name that ran anything would leave a file there.
const std::vector<std::string> kChannels{
    "Channel Two HD",
    "It's \"quoted\"",
    "$(touch @OUT@pwned) `touch @OUT@pwned`",
    "News; touch @OUT@pwned",
    "a | touch @OUT@pwned & b > @OUT@pwned",
    "* ? [a-z]",
    "back\\slash \\n %s",
    "ARD-alpha -1 --set-freq=1",
    "Das Erste \xc3\x9c",
    "7",
};

// Replaces every mark, as some channels hold two. The search starts from the beginning each time,
// so it ends only because the directory's path does not contain the mark itself. The 5 is the
// length of "@OUT@".
std::string WithOut(std::string channel, const TunerBench& bench)
{
    for (auto at = channel.find("@OUT@"); at != std::string::npos; at = channel.find("@OUT@"))
        channel.replace(at, 5, bench.dir.Path());
    return channel;
}

const TunerKind kTuners[] = {
    {"dvb-zap-tuner",
     [](const TunerBench& bench, const std::string& channel, std::size_t) {
         // The "--" ends the options, so a channel behind it can only be taken as a name.
         return Calls{{"-a", "0", "-c", bench.dir / "channels.conf", "-p", "--", channel}};
     }},
    {"v4l2-tuner",
     [](const TunerBench&, const std::string&, std::size_t index) {
         // Must match the table that PassesTheChannelAsOneLiteralArgument writes: index 0 gives
         // input 1 and frequency 41.25, index 9 gives input 10 and 410.25. Index 9 is the channel
         // "7", so this also expects that a name in the table goes before reading a bare number as
         // an input.
         const std::string input = std::to_string(index + 1);
         return Calls{{"-d", "/dev/video7", "--set-input=" + input}, {"-d", "/dev/video7", "--set-freq=4" + input + ".25"}};
     }},
    {"http-tuner",
     [](const TunerBench&, const std::string& channel, std::size_t) {
         // The channel is handed over unencoded, as encoding is left to curl's --data-urlencode.
         // curl heeds -q, which skips the user's configuration file, only as its first argument,
         // so its place in this list matters.
         return Calls{{"-q", "--silent", "--show-error", "--fail", "--max-time", "10", "--proto", "=http,https", "--get",
                       "--data-urlencode", "channel=" + channel, "--output", "/dev/null", "http://192.0.2.20/tune"}};
     }},
};

// The channel is given by its index, not its text, because the v4l2 expectation is worked out from
// the row number.
class TunerChannel : public ::testing::TestWithParam<std::tuple<TunerKind, std::size_t>> {};

TEST_KIND(TunerChannel, system);
TEST_P(TunerChannel, PassesTheChannelAsOneLiteralArgument)
{
    const auto& [kind, index] = GetParam();
    TunerBench bench;
    const std::string channel = WithOut(kChannels[index], bench);
    std::string table = "# input frequency name\n";
    // The table holds all channels, not just the one under test, so the v4l2 tuner has to pick the
    // right row among names full of special characters.
    for (std::size_t i = 0; i < kChannels.size(); ++i)
        table += std::to_string(i + 1) + " 4" + std::to_string(i + 1) + ".25 " + WithOut(kChannels[i], bench) + "\n";
    WriteFile(bench.dir / "v4l2-channels", table);

    const ProgramOutput run = bench.Tune(kind.tuner, channel);
    EXPECT_EQ(run.status, 0) << run.err;
    // Compares the whole list: a further call, another order or a channel split into two arguments
    // would all fail here.
    EXPECT_EQ(bench.ToolCalls(), kind.expected(bench, channel, index));
    EXPECT_FALSE(fs::exists(bench.dir / "pwned"));
}

// Three tuners with ten channels make 30 tests. Range leaves out its end, so the indexes run from
// 0 to 9 and a channel added to the list is covered without a change here.
INSTANTIATE_TEST_SUITE_P(Examples, TunerChannel,
                         ::testing::Combine(::testing::ValuesIn(kTuners),
                                            ::testing::Range<std::size_t>(0, kChannels.size())),
                         [](const auto& info) {
                             return TestName(std::get<0>(info.param).tuner) + "_" +
                                    std::to_string(std::get<1>(info.param));
                         });

struct RefusedCase {
    const char* name;
    std::string channel;
    const char* message;
};

class TunerRefuses : public ::testing::TestWithParam<std::tuple<TunerKind, RefusedCase>> {};

TEST_KIND(TunerRefuses, system);
TEST_P(TunerRefuses, ABadChannelWithAMessageAndCallsNothing)
{
    const auto& [kind, refused] = GetParam();
    TunerBench bench;
    // The refused name is put in the table too, so that the v4l2 tuner has to refuse it for its
    // form and not because it is unknown.
    WriteFile(bench.dir / "v4l2-channels", "1 471.25 " + refused.channel + "\n");
    const ProgramOutput run = bench.Tune(kind.tuner, refused.channel);
    // Status 2 stands for a channel that is refused before any tool is called; a tool that fails
    // gives 1 in the tests below.
    EXPECT_EQ(run.status, 2);
    EXPECT_THAT(run.err, HasSubstr(refused.message));
    EXPECT_THAT(run.err, HasSubstr(kind.tuner));
    EXPECT_TRUE(bench.ToolCalls().empty());
}

// Each tuner meets all five cases, 15 tests in all. "--help me" must be refused like any other
// name with a leading dash, not answered as an option of the tuner.
INSTANTIATE_TEST_SUITE_P(
    Examples, TunerRefuses,
    ::testing::Combine(::testing::ValuesIn(kTuners),
                       ::testing::Values(RefusedCase{"Empty", "", "no channel given"},
                                         RefusedCase{"Option", "-v", "cannot begin with -"},
                                         RefusedCase{"LongOption", "--help me", "cannot begin with -"},
                                         RefusedCase{"Escape", "red\x1b[31m", "control characters"},
                                         RefusedCase{"CarriageReturn", "one\rtwo", "control characters"})),
    [](const auto& info) { return TestName(std::get<0>(info.param).tuner) + "_" + std::get<1>(info.param).name; });

TEST_KIND(DvbZapTuner, system);
TEST(DvbZapTuner, RetuningStopsTheZapOfTheChannelBefore)
{
    TunerBench bench;
    ASSERT_EQ(bench.Tune("dvb-zap-tuner", "Channel One").status, 0);
    const pid_t first = bench.ZapPid();
    ASSERT_GT(first, 0);
    const ProgramOutput second = bench.Tune("dvb-zap-tuner", "Channel Two");
    ASSERT_EQ(second.status, 0) << second.err;
    EXPECT_TRUE(ProcessEnds(first, 10s));
    EXPECT_NE(bench.ZapPid(), first);
    // Signal 0 sends nothing; kill only reports whether the process exists.
    EXPECT_EQ(::kill(bench.ZapPid(), 0), 0) << "the new zap holds the channel";
    ASSERT_EQ(bench.ToolCalls().size(), 2u);
    // The channel is the last argument of a dvbv5-zap call, so back() is enough to tell which tune
    // the call belongs to.
    EXPECT_EQ(bench.ToolCalls()[1].back(), "Channel Two");
}

TEST(DvbZapTuner, FailsWithDvbv5ZapsReasonWhenItCannotTune)
{
    TunerBench bench;
    bench.SetTool("dvbv5-zap", kZapFails);
    const ProgramOutput run = bench.Tune("dvb-zap-tuner", "No Such Channel");
    EXPECT_EQ(run.status, 1);
    EXPECT_THAT(run.err, HasSubstr("could not tune \"No Such Channel\""));
    EXPECT_THAT(run.err, HasSubstr("channel not found"));
    // A failed tune must leave no pid file, or the next tune would find a zap that is not there.
    EXPECT_EQ(bench.ZapPid(), -1);
}

TEST(DvbZapTuner, FailsAndStopsTheZapWhenNoLockComesInTime)
{
    TunerBench bench;
    bench.SetTool("dvbv5-zap", kZapNoLock);
    // A wait of 1 s keeps the test short, and the same number has to turn up in the message.
    const ProgramOutput run = bench.Tune("dvb-zap-tuner", "Weak Channel", {"LARKSPAN_TUNE_WAIT=1"});
    EXPECT_EQ(run.status, 1);
    EXPECT_THAT(run.err, HasSubstr("no lock on \"Weak Channel\" within 1 s"));
    EXPECT_EQ(bench.ZapPid(), -1);
    // Shows that dvbv5-zap was really started for this channel, so the failure comes from the
    // missing lock and not from a tool that never ran.
    EXPECT_THAT(ReadFile(bench.dir / "calls"), HasSubstr("Weak Channel"));
}

// The lock that the channel before reported is no lock for this one.
TEST(DvbZapTuner, RetuningToAChannelWithoutLockFailsDespiteTheLockBefore)
{
    TunerBench bench;
    ASSERT_EQ(bench.Tune("dvb-zap-tuner", "Channel One").status, 0);
    // Changed between the two tunes, so the state directory still holds what the successful one
    // left when the second waits in vain.
    bench.SetTool("dvbv5-zap", kZapNoLock);
    const ProgramOutput run = bench.Tune("dvb-zap-tuner", "Weak Channel", {"LARKSPAN_TUNE_WAIT=1"});
    EXPECT_EQ(run.status, 1);
    EXPECT_THAT(run.err, HasSubstr("no lock on \"Weak Channel\" within 1 s"));
    EXPECT_EQ(bench.ZapPid(), -1);
}

TEST(DvbZapTuner, LeavesAProcessThatIsNoLongerItsZapAlone)
{
    TunerBench bench;
    // A pid file left from a zap long gone, its pid taken by now by some other program.
    WriteFile(bench.dir / "state/larkspan-dvb0.pid", std::to_string(::getpid()) + "\n");
    // The test's own pid surely belongs to a running process that is no zap. A tuner that
    // signalled it unchecked would end the test program.
    const ProgramOutput run = bench.Tune("dvb-zap-tuner", "Channel One");
    EXPECT_EQ(run.status, 0) << run.err;  // and this test process is still here
    // The old pid must also be gone from the file, as the bench's destructor sends SIGTERM to the
    // pid it finds there.
    EXPECT_NE(bench.ZapPid(), ::getpid());
}

// SigIgn of /proc/PID/status: the signals the process ignores.
unsigned long long IgnoredSignals(pid_t pid)
{
    // The line holds a hexadecimal mask in which bit n-1 stands for signal n: SIGINT, 2, is 0x2
    // and SIGQUIT, 3, is 0x4. substr(7) skips "SigIgn:", and stoull skips the blank space behind
    // it.
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("SigIgn:"))
            return std::stoull(line.substr(7), nullptr, 16);
    // When the process has no such line, every signal counts as ignored, so a caller that expects
    // a clear bit fails instead of passing by accident.
    return ~0ull;
}

// A shell without job control starts background commands with SIGINT and SIGQUIT ignored, and a
// shell script cannot trap a signal that was ignored when it started. A zap left behind that way
// would outlive both signals, so the test looks at the mask first and then sends the signal.
TEST(DvbZapTuner, TheZapItLeavesEndsOnInterruptAndQuit)
{
    for (const int signal : {SIGINT, SIGQUIT}) {
        // A bench for each signal, since the first signal ends the zap it is sent to.
        TunerBench bench;
        ASSERT_EQ(bench.Tune("dvb-zap-tuner", "Channel One").status, 0);
        const pid_t zap = bench.ZapPid();
        ASSERT_GT(zap, 0);
        EXPECT_EQ(IgnoredSignals(zap) & (1ull << (signal - 1)), 0u) << signal;
        ::kill(zap, signal);
        EXPECT_TRUE(ProcessEnds(zap, 10s)) << signal;
    }
}

TEST(DvbZapTuner, WithoutARuntimeDirectoryItsFilesGoToADirectoryOfItsOwn)
{
    TunerBench bench;
    const std::string tmp = bench.dir / "tmp";
    fs::create_directory(tmp);
    // Made first by someone else: open to all, and a link elsewhere.
    fs::create_directory(tmp + "/larkspan-dvb.planted");
    ::chmod((tmp + "/larkspan-dvb.planted").c_str(), 0777);
    // The link leads to the bench's state directory, so a tuner that followed it would leave its
    // pid file there, which is checked below.
    fs::create_directory_symlink(bench.dir / "state", tmp + "/larkspan-dvb.linked");
    // These come after the bench's settings and so empty the state directory it names. With
    // XDG_RUNTIME_DIR empty too, only TMPDIR is left to say where the files go.
    const std::vector<std::string> noRuntime{"LARKSPAN_TUNER_STATE=", "XDG_RUNTIME_DIR=", "TMPDIR=" + tmp};

    // Lists what the tuner made itself: everything in tmp but links and the planted directory.
    const auto privateDirs = [&] {
        std::vector<std::string> dirs;
        for (const auto& entry : fs::directory_iterator(tmp))
            if (!entry.is_symlink() && entry.path().filename() != "larkspan-dvb.planted")
                dirs.push_back(entry.path());
        return dirs;
    };
    const ProgramOutput first = bench.Tune("dvb-zap-tuner", "Channel One", noRuntime);
    ASSERT_EQ(first.status, 0) << first.err;
    ASSERT_EQ(privateDirs().size(), 1u);
    const std::string own = privateDirs()[0];
    struct stat st {};
    ASSERT_EQ(::stat(own.c_str(), &st), 0);
    // The mask leaves only the permission bits of the mode: the directory must be open to its
    // owner alone, and the owner must be this user.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(st.st_uid, ::geteuid());
    // ZapPid reads only the bench's state directory, so the pid is taken from the private one by
    // hand.
    const pid_t zap = std::atoi(ReadFile(own + "/larkspan-dvb0.pid").c_str());
    EXPECT_GT(zap, 0);
    EXPECT_TRUE(fs::is_empty(tmp + "/larkspan-dvb.planted"));
    EXPECT_FALSE(fs::exists(bench.dir / "state/larkspan-dvb0.pid"));

    // The next tune finds the directory again and stops the zap before.
    const ProgramOutput second = bench.Tune("dvb-zap-tuner", "Channel Two", noRuntime);
    ASSERT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(privateDirs(), std::vector<std::string>{own});
    // The second zap is ended by hand after this, because the bench's destructor looks for pid
    // files only in its state directory.
    EXPECT_TRUE(ProcessEnds(zap, 10s));
    ::kill(std::atoi(ReadFile(own + "/larkspan-dvb0.pid").c_str()), SIGTERM);
}

TEST(DvbZapTuner, KeepsTheFirst64KiBOfTheZapsOutputAndTheZapRunning)
{
    TunerBench bench;
    // The loop writes 20000 lines of 25 to 29 bytes and a newline less or more by the number's
    // digits, close to 589 kB and so about nine times what is kept. The lock comes first, so the
    // tune succeeds while the rest is still being written.
    bench.SetTool("dvbv5-zap", "echo 'Lock   (0x1f) Signal= -41.00dBm C/N= 31.00dB'\n"
                               "i=0; while [ $i -lt 20000 ]; do echo \"Lock (0x1f) status line $i\"; i=$((i+1)); done\n"
                               "touch '" + (bench.dir / "said-all") + "'\n"
                               "trap 'kill $! 2>/dev/null; exit 0' TERM INT QUIT\nsleep 600 & wait");
    ASSERT_EQ(bench.Tune("dvb-zap-tuner", "Channel One").status, 0);
    // The file is made only after the last line, so it shows that output is still taken from the
    // zap once the log is full. Otherwise the zap could block in the middle of its loop.
    EXPECT_TRUE(WaitUntil([&] { return fs::exists(bench.dir / "said-all"); }, 30s));
    const std::string log = ReadFile(bench.dir / "state/larkspan-dvb0.log");
    // The 200 bytes above 64 KiB leave room for the closing note that the next check looks for.
    EXPECT_LE(log.size(), 65536u + 200u);
    EXPECT_TRUE(log.ends_with("[the rest of the output is not kept]\n")) << log.substr(log.size() - 200);
    EXPECT_EQ(::kill(bench.ZapPid(), 0), 0) << "the zap holds the channel";
}

// status and calls are what is expected. An empty calls list means that v4l2-ctl must not run at
// all.
struct V4l2Case {
    const char* name;
    std::string channel;
    int status;
    Calls calls;
};

class V4l2Tuner : public ::testing::TestWithParam<V4l2Case> {};

TEST_KIND(V4l2Tuner, system);
TEST_P(V4l2Tuner, TakesInputAndFrequencyFromTheTable)
{
    const V4l2Case& c = GetParam();
    TunerBench bench;
    // The rows try the table's forms: a plain one, one with blanks around its fields and "-" for
    // no frequency, an empty line, and one whose frequency is no number.
    WriteFile(bench.dir / "v4l2-channels", "# input frequency name\n"
                                           "0 471.25 Channel Two\n"
                                           "   1   -    Satellite box  \n"
                                           "\n"
                                           "2 4x1 Broken Line\n");
    const ProgramOutput run = bench.Tune("v4l2-tuner", c.channel);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_EQ(bench.ToolCalls(), c.calls);
}

// "Satellite box" selects input 1 and sets no frequency. "3" is no name in the table and so
// becomes input 3. "Broken Line" must fail before its valid input 2 is selected, and the text of
// the comment line must not match as a name.
INSTANTIATE_TEST_SUITE_P(
    Examples, V4l2Tuner,
    ::testing::Values(
        V4l2Case{"InputAndFrequency", "Channel Two", 0,
                 {{"-d", "/dev/video7", "--set-input=0"}, {"-d", "/dev/video7", "--set-freq=471.25"}}},
        V4l2Case{"InputWithoutTuner", "Satellite box", 0, {{"-d", "/dev/video7", "--set-input=1"}}},
        V4l2Case{"BareNumberIsAnInput", "3", 0, {{"-d", "/dev/video7", "--set-input=3"}}},
        V4l2Case{"UnknownName", "Channel Nine", 2, {}},
        V4l2Case{"BadFrequencyInTable", "Broken Line", 2, {}},
        V4l2Case{"NotACommentMarker", "# input frequency name", 2, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_KIND(V4l2TunerFailure, system);
TEST(V4l2TunerFailure, ReportsAV4l2CtlThatFails)
{
    TunerBench bench;
    bench.SetTool("v4l2-ctl", "echo 'VIDIOC_S_INPUT: failed: Invalid argument' >&2; exit 1");
    // A bare number needs no table, and none is written here, so only the failing v4l2-ctl can be
    // the cause.
    const ProgramOutput run = bench.Tune("v4l2-tuner", "5");
    EXPECT_EQ(run.status, 1);
    EXPECT_THAT(run.err, HasSubstr("could not select input 5 of /dev/video7"));
    EXPECT_THAT(run.err, HasSubstr("Invalid argument"));
}

TEST_KIND(HttpTuner, system);
TEST(HttpTuner, ReportsATunerThatRefuses)
{
    TunerBench bench;
    // curl ends with 22 when --fail meets an HTTP error; the tuner is expected to turn this into
    // its own status 1.
    bench.SetTool("curl", "echo 'curl: (22) The requested URL returned error: 404' >&2; exit 22");
    const ProgramOutput run = bench.Tune("http-tuner", "Channel Two");
    EXPECT_EQ(run.status, 1);
    EXPECT_THAT(run.err, HasSubstr("did not take \"Channel Two\""));
}

// Turns "%26" into "&" and "+" into a blank. After an escape i moves on by 2 and the loop adds the
// third step. A "%" with fewer than two characters behind it is copied as it is; one followed by
// no hex digit makes stoi throw.
std::string PercentDecoded(const std::string& text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += text[i] == '+' ? ' ' : text[i];
        }
    }
    return out;
}

TEST(HttpTuner, RealCurlAsksForTheChannelUrlEncoded)
{
    // A network tuner on loopback that answers one request and keeps its request line.
    std::string request;
    const std::string channel = "Channel Two & $(x); 100% \"HD\"?#";
    ProgramOutput run;
    {
        // The handler runs on the listener's thread and fills request without a lock, so request
        // may be read only after this block has ended. run is declared outside the block to
        // outlive it.
        TLoopbackListener tuner("the network tuner", 1, [&](UniqueFd fd) {
            // Bounds each recv to 30 s, so a client that sends no complete request ends the loop
            // instead of hanging the test.
            const timeval bound{30, 0};
            ::setsockopt(fd.Get(), SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
            char buffer[4096];
            ssize_t n;
            // The header may arrive in pieces, so its closing empty line is looked for in all that
            // has come so far.
            while (request.find("\r\n\r\n") == std::string::npos &&
                   (n = ::recv(fd.Get(), buffer, sizeof buffer, 0)) > 0)
                request.append(buffer, static_cast<std::size_t>(n));
            const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nOK";
            (void)!::send(fd.Get(), reply.data(), reply.size(), MSG_NOSIGNAL);
        });
        TCommandLine commandLine;
        ASSERT_EQ(SplitCommandLine(TunerPath("http-tuner") + " " + channel, "", commandLine), S_OK);
        std::vector<std::string> args{"LARKSPAN_TUNER_URL=http://127.0.0.1:" + std::to_string(tuner.Port()) + "/tune"};
        args.push_back(commandLine.Program);
        args.insert(args.end(), commandLine.Arguments.begin(), commandLine.Arguments.end());
        run = RunForOutput("/usr/bin/env", args);
    }  // the tuner's thread has ended: request is complete
    EXPECT_EQ(run.status, 0) << run.err;
    const std::string line = request.substr(0, request.find("\r\n"));
    ASSERT_EQ(line.rfind("GET /tune?channel=", 0), 0u) << line;
    // 18 is the length of "GET /tune?channel=", checked just above; the query runs from there to
    // the last " HTTP/".
    const std::string query = line.substr(18, line.rfind(" HTTP/") - 18);
    // None of these may stand unencoded, as they would end the value or the request line early.
    // "%" is not in the list because the encoding itself uses it.
    EXPECT_EQ(query.find_first_of(" &$;\"?#"), std::string::npos) << query;
    EXPECT_EQ(PercentDecoded(query), channel);
}

TEST_KIND(TunerThroughServer, system);
// The server runs the tuner with the channel of a START: the whole channel
// reaches dvbv5-zap, and a refused one leaves the recording going.
TEST(TunerThroughServer, StartTunesTheChannelAndRecords)
{
    TunerBench bench;
    TempDir dir;
    SaveGraph(dir / "rec.grf", kLiveTsGraph);
    ServerProcess server("[Graph]\nFileName=" + (dir / "rec.grf") + "\n[ExeTuner]\nUseExeTuner=1\nExeTunerPath=" +
                             TunerPath("dvb-zap-tuner") + "\n",
                         true, bench.Environment());
    Client client(server.Port());
    // The fields of START are split at "|", so the channel holds blanks, quotes, ";" and a command
    // substitution, but no "|".
    const std::string channel = "Channel Two $(touch " + (bench.dir / "pwned") + "); \"HD\"";
    ASSERT_EQ(client.Command("START 1|" + channel + "|x|" + (dir / "a.ts") + "|x|", 60s), "OK");
    ASSERT_EQ(bench.ToolCalls().size(), 1u);
    EXPECT_EQ(bench.ToolCalls()[0].back(), channel);
    EXPECT_TRUE(WaitForFileSize(dir / "a.ts", 1, 30s));

    ASSERT_EQ(client.Command("SWITCH -x|" + (dir / "b.ts"), 60s), "OK");
    EXPECT_TRUE(server.WaitForLog("dvb-zap-tuner: refused channel \"-x\": a name cannot begin with -"));
    // Still the one call from START: the refused channel never reached dvbv5-zap, while the
    // recording moves on to the new file.
    EXPECT_EQ(bench.ToolCalls().size(), 1u);
    EXPECT_TRUE(WaitForFileSize(dir / "b.ts", 1, 30s));
    EXPECT_EQ(client.Command("STOP", 60s), "OK");
    EXPECT_FALSE(fs::exists(bench.dir / "pwned"));
}

}  // namespace
