// SPDX-License-Identifier: GPL-2.0-or-later
// Taking a command line apart and running the child program it names.
#include "platform/os/ChildWatcher.h"
#include "platform/os/CommandLine.h"
#include "platform/os/Process.h"
#include "platform/text/SystemErrorText.h"
#include "tests/support/LeftBehind.h"
#include "tests/support/LogLines.h"
#include "tests/support/ProcessInfo.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TestKind.h"
#include "tests/support/Waiting.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <thread>

namespace {

using namespace std::chrono_literals;
using larkspan::test::WaitUntil;

using larkspan::test::ReadFile;
using larkspan::test::TextLines;

void WriteFileWithMode(const std::string& path, const std::string& text, mode_t mode)
{
    larkspan::test::WriteFile(path, text);
    ::chmod(path.c_str(), mode);
}

// The state letter of pid in /proc (R, S, Z, ...), or 0 once it is gone.
char ProcessState(pid_t pid)
{
    return larkspan::test::StatOf(pid).state;
}

class ProcessTest : public ::testing::Test {
protected:
    larkspan::test::TempDir temp_;
    // Initialised from temp_, which must therefore stay declared above it. The tests append names
    // directly, so the path has to end in a slash.
    const std::string dir_ = temp_.Path();
};

TEST_KIND(ProcessTest, unit, threads);
TEST_F(ProcessTest, CommandLineIsSplitAsTheLoaderDoes)
{
    std::filesystem::create_directories(dir_ + "my tuner");
    std::filesystem::create_directories(dir_ + "sub");
    WriteFileWithMode(dir_ + "tool", "#!/bin/sh\n", 0755);
    WriteFileWithMode(dir_ + "my tuner/tune", "#!/bin/sh\n", 0755);
    WriteFileWithMode(dir_ + "my", "not a program\n", 0644);  // a prefix that must be passed over
    WriteFileWithMode(dir_ + "plain", "#!/bin/sh\n", 0644);

    struct Case {
        std::string commandLine;
        std::string program;  // empty: no program
        std::vector<std::string> arguments;
        int error;
    };
    const Case cases[] = {
        {dir_ + "tool 5", dir_ + "tool", {"5"}, 0},
        {dir_ + "tool ", dir_ + "tool", {}, 0},
        {dir_ + "tool", dir_ + "tool", {}, 0},
        {dir_ + "tool a  b\tc ", dir_ + "tool", {"a", "b", "c"}, 0},
        {dir_ + "my tuner/tune 5", dir_ + "my tuner/tune", {"5"}, 0},
        {dir_ + "my tuner/tune ", dir_ + "my tuner/tune", {}, 0},
        {"tool 5", dir_ + "tool", {"5"}, 0},  // a bare name: the program's own directory first
        {dir_ + "missing 5", "", {}, ENOENT},
        {dir_ + "sub 5", "", {}, ENOENT},
        {dir_ + "plain 5", "", {}, EACCES},
        {"plain 5", "", {}, EACCES},
        {"no-such-program-anywhere 5", "", {}, ENOENT},
        {"", "", {}, ENOENT},
        {" ", "", {}, ENOENT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("[" + c.commandLine + "]");
        TCommandLine parts;
        const HRESULT hr = SplitCommandLine(c.commandLine, dir_, parts);
        if (c.error != 0) {
            EXPECT_EQ(hr, HRESULT_FROM_ERRNO(c.error)) << SystemErrorText(hr);
            continue;
        }
        ASSERT_EQ(hr, S_OK) << SystemErrorText(hr);
        EXPECT_EQ(parts.Program, c.program);
        EXPECT_EQ(parts.Arguments, c.arguments);
    }
}

TEST_F(ProcessTest, BareNameNotBesideTheProgramIsFoundAlongPath)
{
    TCommandLine parts;
    // No sh is written to dir_, so the search has to go on to PATH. Only the end of the result is
    // compared, as the directory of sh differs between systems.
    ASSERT_EQ(SplitCommandLine("sh -c exit", dir_, parts), S_OK);
    EXPECT_TRUE(parts.Program.ends_with("/sh")) << parts.Program;
    EXPECT_EQ(parts.Arguments, (std::vector<std::string>{"-c", "exit"}));
}

TEST_F(ProcessTest, ChildThatEndsIsWaitedForAndReaped)
{
    TChildProcess child;
    ASSERT_EQ(child.Start({"/bin/true", {}}, dir_), S_OK);
    // Kept before the wait, so the look into /proc below does not depend on what Pid() gives once
    // the child has ended.
    const pid_t pid = child.Pid();
    EXPECT_GT(pid, 0);
    EXPECT_TRUE(child.WaitFor(60s));
    // An ended child that nobody has waited for would still show as Z; 0 means that its entry is
    // gone.
    EXPECT_EQ(ProcessState(pid), 0);
}

TEST_F(ProcessTest, FailedStartsGiveTheErrnoResult)
{
    WriteFileWithMode(dir_ + "garbage", "neither ELF nor script\n", 0755);
    struct Case {
        TCommandLine commandLine;
        std::string directory;
        int error;
    };
    const Case cases[] = {
        {{dir_ + "garbage", {}}, dir_, ENOEXEC},
        {{dir_ + "missing", {}}, dir_, ENOENT},
        {{"/bin/true", {}}, dir_ + "no-such-directory/", ENOENT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.commandLine.Program + " in " + c.directory);
        TChildProcess child;
        EXPECT_EQ(child.Start(c.commandLine, c.directory), HRESULT_FROM_ERRNO(c.error));
        EXPECT_TRUE(child.WaitFor(0ms));
    }
}

TEST_F(ProcessTest, ChildStartsWithDefaultSignalsAndNothingBlocked)
{
    // This process ignores SIGPIPE; block another signal in the starting
    // thread as well.
    sigset_t usr1, old;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &usr1, &old);
    // Read with builtins only: a shell blocks every signal while it forks,
    // so a grep forked to read the shell's status could see that instead.
    WriteFileWithMode(dir_ + "signals",
                      "#!/bin/sh\nwhile read -r l; do case $l in SigBlk*|SigIgn*) echo \"$l\";; esac; done < /proc/$$/status > '" +
                          dir_ + "out'\n",
                      0755);
    TChildProcess child;
    const HRESULT hr = child.Start({dir_ + "signals", {}}, dir_);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    ASSERT_EQ(hr, S_OK);
    ASSERT_TRUE(child.WaitFor(60s));
    // The C library keeps its own two internal signals ignored in children
    // it spawns; the signals of programs are what matters here.
    const auto lines = TextLines(ReadFile(dir_ + "out"));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(std::stoull(lines[0].substr(lines[0].find('\t') + 1), nullptr, 16), 0u) << lines[0];
    const unsigned long long ignored = std::stoull(lines[1].substr(lines[1].find('\t') + 1), nullptr, 16);
    EXPECT_EQ(ignored & 0x7FFFFFFFull, 0u) << lines[1];  // signals 1 to 31, SIGPIPE among them
}

TEST_F(ProcessTest, ChildOutlivingItsOwnerRunsOnAndIsReapedWhenItEnds)
{
    WriteFileWithMode(dir_ + "wait", "#!/bin/sh\nwhile [ ! -e '" + dir_ + "release' ]; do sleep 0.05; done\n", 0755);
    pid_t pid = -1;
    {
        TChildProcess child;
        ASSERT_EQ(child.Start({dir_ + "wait", {}}, dir_), S_OK);
        pid = child.Pid();
        EXPECT_FALSE(child.WaitFor(100ms));
    }
    const char state = ProcessState(pid);
    EXPECT_NE(state, 0);
    EXPECT_NE(state, 'Z');
    WriteFileWithMode(dir_ + "release", "", 0644);
    EXPECT_TRUE(WaitUntil([&] { return ProcessState(pid) == 0; }, 60s)) << "state " << ProcessState(pid);
}

// What a child with a TChildOutput wrote, as the watcher gave it.
struct CollectedOutput {
    std::mutex mutex;
    std::vector<TOutputLine> lines;
    int dropped = 0;
};

// The watcher may run on after its owner: the collection lives as long as
// the watcher holds it.
TChildOutput OutputInto(const std::shared_ptr<CollectedOutput>& collected)
{
    TChildOutput output;
    output.line = [collected](const TOutputLine& line) {
        std::lock_guard lock(collected->mutex);
        collected->lines.push_back(line);
    };
    output.dropped = [collected] {
        std::lock_guard lock(collected->mutex);
        ++collected->dropped;
    };
    return output;
}

// Runs script (written as dir + name) with its output collected into output,
// to its end.
void RunWithOutputToItsEnd(const std::string& dir, const std::string& name, const std::string& script,
                           const std::shared_ptr<CollectedOutput>& output)
{
    WriteFileWithMode(dir + name, script, 0755);
    TChildProcess child;
    ASSERT_EQ(child.Start({dir + name, {}}, dir, OutputInto(output)), S_OK);
    ASSERT_TRUE(child.WaitFor(60s));
}

std::string Shown(const std::vector<TOutputLine>& lines)
{
    std::string text;
    for (const TOutputLine& line : lines)
        text += std::string(line.error ? "err" : "out") + (line.cut ? " cut" : "") + " [" + line.text + "]\n";
    return text;
}

TEST_F(ProcessTest, OutputComesBackLineByLineFromBothStreamsBeforeTheEndIsTold)
{
    const std::string longLine(TChildOutput::kMaxLineBytes + 500, 'x');
    const auto output = std::make_shared<CollectedOutput>();
    CollectedOutput& collected = *output;
    ASSERT_NO_FATAL_FAILURE(RunWithOutputToItsEnd(dir_, "talk",
                                                  "#!/bin/sh\n"
                                                  "echo one\n"
                                                  "echo two >&2\n"
                                                  "printf 'crlf\\r\\n\\033[2J\\n'\n"
                                                  "printf '%s\\nafter\\n' '" + longLine + "'\n"
                                                  "printf 'no end'\n",
                                                  output));

    std::lock_guard lock(collected.mutex);
    std::vector<TOutputLine> out, err;
    for (const TOutputLine& line : collected.lines)
        (line.error ? err : out).push_back(line);
    EXPECT_EQ(Shown(out), "out [one]\nout [crlf]\nout [\x1b[2J]\nout cut [" +
                              longLine.substr(0, TChildOutput::kMaxLineBytes) + "]\nout [after]\nout [no end]\n");
    EXPECT_EQ(Shown(err), "err [two]\n");
    EXPECT_EQ(collected.dropped, 0);
}

TEST_F(ProcessTest, AChildThatPrintsWithoutEndIsReadOnWithItsOutputBounded)
{
    // About 10 MiB of lines, far beyond the bound, then an end of its own.
    const auto output = std::make_shared<CollectedOutput>();
    CollectedOutput& collected = *output;
    // It never blocks on a full pipe: it ends, and so does the wait.
    ASSERT_NO_FATAL_FAILURE(RunWithOutputToItsEnd(
        dir_, "flood", "#!/bin/sh\nyes 'a flood of text' | head -c 10000000\necho done >&2\n", output));

    std::lock_guard lock(collected.mutex);
    std::size_t bytes = 0;
    for (const TOutputLine& line : collected.lines)
        bytes += line.text.size();
    EXPECT_LE(bytes, TChildOutput::kMaxBytes);
    EXPECT_GT(bytes, TChildOutput::kMaxBytes - 100);
    EXPECT_EQ(collected.dropped, 1);
    EXPECT_EQ(collected.lines.back().text, "a flood of text");  // "done" came after the bound
}

TEST_F(ProcessTest, AChildWithOutputHasOnlyItsThreeStandardDescriptorsTwoOfThemPipes)
{
    const auto output = std::make_shared<CollectedOutput>();
    CollectedOutput& collected = *output;
    ASSERT_NO_FATAL_FAILURE(RunWithOutputToItsEnd(dir_, "fds", "#!/bin/sh\nls -l /proc/$$/fd\n", output));

    std::lock_guard lock(collected.mutex);
    std::map<int, std::string> descriptors;  // what each one is
    for (const TOutputLine& line : collected.lines) {
        const auto arrow = line.text.find(" -> ");
        if (arrow == std::string::npos)
            continue;
        const auto blank = line.text.rfind(' ', arrow - 1);
        descriptors[std::stoi(line.text.substr(blank + 1, arrow - blank - 1))] = line.text.substr(arrow + 4);
    }
    // 0 is this process's own; 1 and 2 are pipes; beyond them the shell
    // holds at most its script (and ls its directory listing).
    ASSERT_GE(descriptors.size(), 3u) << Shown(collected.lines);
    EXPECT_TRUE(descriptors[1].starts_with("pipe:")) << descriptors[1];
    EXPECT_TRUE(descriptors[2].starts_with("pipe:")) << descriptors[2];
    EXPECT_NE(descriptors[1], descriptors[2]);
    for (const auto& [fd, what] : descriptors) {
        if (fd > 2) {
            EXPECT_FALSE(what.starts_with("pipe:")) << fd << " " << what;
        }
    }
}

TEST_F(ProcessTest, ABackgroundProgramHoldingThePipesDoesNotHoldTheWait)
{
    // The child ends at once; what it left running keeps its output open
    // until it is released.
    larkspan::test::LeftBehind left(dir_ + "left");
    WriteFileWithMode(dir_ + "leave",
                      "#!/bin/sh\necho started\n" +
                          left.StartLine("sh -c \"while [ ! -e '" + dir_ + "release' ]; do sleep 0.05; done; echo later\"") +
                          "echo ending\n",
                      0755);
    auto collected = std::make_shared<CollectedOutput>();
    {
        TChildProcess child;
        ASSERT_EQ(child.Start({dir_ + "leave", {}}, dir_, OutputInto(collected)), S_OK);
        ASSERT_TRUE(child.WaitFor(60s));
        // Told at the child's end, with all it wrote, while the pipes are
        // still held.
        EXPECT_EQ(child.State(), TChildState::Ended);
        EXPECT_EQ(left.Living(), 1);
        std::lock_guard lock(collected->mutex);
        EXPECT_EQ(Shown(collected->lines), "out [started]\nout [ending]\n");
    }
    // Its output is still read after the owner has gone.
    WriteFileWithMode(dir_ + "release", "", 0644);
    EXPECT_TRUE(WaitUntil(
        [&] {
            std::lock_guard lock(collected->mutex);
            return collected->lines.size() == 3;
        },
        60s));
    std::lock_guard lock(collected->mutex);
    EXPECT_EQ(Shown(collected->lines), "out [started]\nout [ending]\nout [later]\n");
}

// The watcher's states (platform/os/ChildWatcher.h): each way a child goes,
// the states it passes, and the descriptors this process holds for it in
// each. The descriptors are counted against a start whose watcher already
// exists.
struct WatchCase {
    const char* name;
    bool withOutput;
    std::string script;  // "DIR/" is the test's directory
    bool runs;           // it runs until the test releases it
    bool leaves;         // it ends, leaving a program that holds its pipes until released
};

class ProcessWatchTest : public ProcessTest, public ::testing::WithParamInterface<WatchCase> {};

TEST_KIND(ProcessWatchTest, unit, threads);
TEST_P(ProcessWatchTest, StatesAndDescriptorsFollowTheTable)
{
    const WatchCase& c = GetParam();
    larkspan::test::LeftBehind left(dir_ + "left");
    std::string script = c.script;
    for (std::string::size_type at; (at = script.find("DIR/")) != std::string::npos;)
        script.replace(at, 4, dir_);
    if (c.leaves)
        script += left.StartLine("sh -c \"while [ ! -e '" + dir_ + "release' ]; do sleep 0.05; done\"");
    WriteFileWithMode(dir_ + "child", "#!/bin/sh\n" + script, 0755);
    {
        TChildProcess warm;  // the watcher and its eventfd exist from here on
        ASSERT_EQ(warm.Start({"/bin/true", {}}, dir_), S_OK);
        ASSERT_TRUE(warm.WaitFor(60s));
    }
    const int before = larkspan::test::OpenDescriptors(::getpid());
    const auto output = std::make_shared<CollectedOutput>();

    TChildProcess child;
    EXPECT_EQ(child.State(), TChildState::Gone);  // nothing started
    ASSERT_EQ(child.Start({dir_ + "child", {}}, dir_, c.withOutput ? OutputInto(output) : TChildOutput{}), S_OK);
    if (c.runs) {
        EXPECT_FALSE(child.WaitFor(100ms));
        EXPECT_EQ(child.State(), TChildState::Running);
        // Its pidfd, and the read ends of its two pipes.
        EXPECT_EQ(larkspan::test::OpenDescriptors(::getpid()), before + 1 + (c.withOutput ? 2 : 0));
        WriteFileWithMode(dir_ + "release", "", 0644);
    }
    ASSERT_TRUE(child.WaitFor(60s));
    if (c.leaves) {
        // Only the pipes that what it left holds, when it has any.
        EXPECT_EQ(child.State(), c.withOutput ? TChildState::Ended : TChildState::Gone);
        EXPECT_EQ(larkspan::test::OpenDescriptors(::getpid()), before + (c.withOutput ? 2 : 0));
        WriteFileWithMode(dir_ + "release", "", 0644);
    }
    EXPECT_TRUE(WaitUntil([&] { return child.State() == TChildState::Gone; }, 60s));
    EXPECT_TRUE(WaitUntil([&] { return larkspan::test::OpenDescriptors(::getpid()) == before; }, 60s))
        << larkspan::test::OpenDescriptors(::getpid()) << " descriptors, " << before << " before";
    EXPECT_EQ(ProcessState(child.Pid()), 0);  // reaped
}

INSTANTIATE_TEST_SUITE_P(
    Ways, ProcessWatchTest,
    ::testing::Values(
        WatchCase{"EndsWithNothingLeft", true, "echo done\n", false, false},
        WatchCase{"RunsUntilReleased", true, "while [ ! -e 'DIR/release' ]; do sleep 0.05; done\n", true, false},
        WatchCase{"RunsUntilReleasedWithoutOutput", false, "while [ ! -e 'DIR/release' ]; do sleep 0.05; done\n",
                  true, false},
        WatchCase{"LeavesAProgramHoldingItsPipes", true, "echo done\n", false, true},
        // Without pipes nothing it leaves can hold anything of this process.
        WatchCase{"LeavesAProgramWithoutOutput", false, "", false, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_KIND(ProcessStateTable, unit);
TEST(ProcessStateTable, OnlyTheChangesOfTheTableAreMade)
{
    using S = TChildState;
    const S all[] = {S::Running, S::Ended, S::Gone};
    const std::set<std::pair<S, S>> allowed = {{S::Running, S::Ended}, {S::Running, S::Gone}, {S::Ended, S::Gone}};
    for (const S from : all) {
        for (const S to : all) {
            SCOPED_TRACE(std::to_string(static_cast<int>(from)) + " -> " + std::to_string(static_cast<int>(to)));
            TChildEnd end;
            if (from != S::Running) {
                ASSERT_TRUE(end.Set(from));
            }
            const bool made = end.Set(to);
            EXPECT_EQ(made, allowed.contains({from, to}));
            EXPECT_EQ(end.State(), made ? to : from);
        }
    }
}

TEST_F(ProcessTest, AFailedStartIsGoneAtOnce)
{
    TChildProcess child;
    EXPECT_EQ(child.Start({dir_ + "missing", {}}, dir_, TChildOutput{[](const TOutputLine&) {}, {}}),
              HRESULT_FROM_ERRNO(ENOENT));
    EXPECT_EQ(child.State(), TChildState::Gone);
    EXPECT_TRUE(child.WaitFor(0ms));
    EXPECT_EQ(child.Pid(), -1);
}

}  // namespace
