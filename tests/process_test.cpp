// Taking a command line apart and running the child program it names.
#include "platform/os/CommandLine.h"
#include "platform/os/Process.h"
#include "platform/text/SystemErrorText.h"
#include "tests/support/LogLines.h"
#include "tests/support/ProcessInfo.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/Waiting.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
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
    const std::string dir_ = temp_.Path();
};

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
    ASSERT_EQ(SplitCommandLine("sh -c exit", dir_, parts), S_OK);
    EXPECT_TRUE(parts.Program.ends_with("/sh")) << parts.Program;
    EXPECT_EQ(parts.Arguments, (std::vector<std::string>{"-c", "exit"}));
}

TEST_F(ProcessTest, ChildThatEndsIsWaitedForAndReaped)
{
    TChildProcess child;
    ASSERT_EQ(child.Start({"/bin/true", {}}, dir_), S_OK);
    const pid_t pid = child.Pid();
    EXPECT_GT(pid, 0);
    EXPECT_TRUE(child.WaitFor(60s));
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

}  // namespace
