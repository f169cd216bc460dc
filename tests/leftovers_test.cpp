// SPDX-License-Identifier: GPL-2.0-or-later
// What a test leaves on the machine. scripts/leftovers.sh, the end of
// scripts/test.sh, on the tests of a tiny CMake project: a process left
// running fails the run and is named with its test and ended; a file made
// outside the tests' directory is named. And the test program itself ends
// what a test of its own started and left.
#include "tests/support/Process.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestKind.h"
#include "tests/support/Waiting.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <unistd.h>

using namespace larkspan::test;
using namespace std::chrono_literals;

namespace {

const std::string kLeftovers = std::string(LARKSPAN_SCRIPTS_DIR) + "/leftovers.sh";

bool Alive(pid_t pid)
{
    const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    return !stat.empty() && stat.find(") Z ") == std::string::npos;
}

// Runs ctest on a project of TESTS ("NAME=SHELL COMMAND"), marked as run
// RUN, each test's LARKSPAN_TEST its name (as the test program sets it).
void RunMarked(const TempDir& dir, const std::string& run, const std::vector<std::string>& tests)
{
    std::string project = "cmake_minimum_required(VERSION 3.25)\nproject(Tiny NONE)\nenable_testing()\n";
    for (const std::string& test : tests) {
        const auto equals = test.find('=');
        const std::string name = test.substr(0, equals);
        WriteFile(dir / (name + ".sh"), test.substr(equals + 1) + "\n");
        project += "add_test(NAME " + name + " COMMAND sh " + (dir / (name + ".sh")) + ")\n" +
                   "set_tests_properties(" + name + " PROPERTIES ENVIRONMENT LARKSPAN_TEST=" + name + ")\n";
    }
    std::filesystem::create_directories(dir / "src");
    WriteFile(dir / "src/CMakeLists.txt", project);
    std::string out;
    ASSERT_EQ(RunProgram({"cmake", "-S", dir / "src", "-B", dir / "build"}, &out, &out), 0) << out;
    ASSERT_EQ(RunProgram({"env", "LARKSPAN_TEST_RUN=" + run, "ctest", "--test-dir", dir / "build"}, &out, &out), 0)
        << out;
}

TEST_KIND(LeftoversScript, system);
TEST(LeftoversScript, AProcessLeftRunningFailsTheRunIsNamedWithItsTestAndEnded)
{
    TempDir dir;
    std::filesystem::create_directory(dir / "tmp");
    const std::string run = "leftovers-" + std::to_string(::getpid());
    RunMarked(dir, run, {"Tidy=true", "Leaky=sleep 600 >/dev/null 2>&1 & echo $! >" + (dir / "sleep.pid")});
    const pid_t sleeper = std::atoi(ReadFile(dir / "sleep.pid").c_str());
    ASSERT_GT(sleeper, 0);
    WriteFile(dir / "empty-list", "");
    ASSERT_TRUE(Alive(sleeper));

    const ProgramOutput result =
        RunForOutput("env", {"LARKSPAN_LEFTOVER_DIRS=" + (dir / "tmp"), kLeftovers, "end", run, dir / "empty-list"});

    EXPECT_EQ(result.status, 1) << result.out << result.err;
    EXPECT_EQ(result.out, "== leftover process " + std::to_string(sleeper) + " (sleep 600 ) of test Leaky: ended\n");
    EXPECT_TRUE(WaitUntil([&] { return !Alive(sleeper); }, 5s));
    ::kill(sleeper, SIGKILL);  // should the script have missed it
}

TEST(LeftoversScript, AFileMadeOutsideTheTestsDirectoryIsNamedAndAProcessOfAnotherRunIsLeftAlone)
{
    TempDir dir;
    std::filesystem::create_directory(dir / "tmp");
    std::filesystem::create_directory(dir / "tmp/there-before");
    const std::string leftoverDirs = "LARKSPAN_LEFTOVER_DIRS=" + (dir / "tmp");
    ASSERT_EQ(RunForOutput("env", {leftoverDirs, kLeftovers, "begin", dir / "list"}).status, 0);
    std::filesystem::create_directory(dir / "tmp/run");
    const std::string run = "leftovers-" + std::to_string(::getpid());
    RunMarked(dir, run, {"Writes=echo left >" + (dir / "tmp/written-outside"),
                         "Tidy=echo inside >" + (dir / "tmp/run/its-own"),
                         "ChangesWhatWasThere=echo changed >" + (dir / "tmp/there-before/file")});
    ChildProcess other(Spawn({.argv = {"sleep", "600"}, .environment = {"LARKSPAN_TEST_RUN=another-run"}}));

    const ProgramOutput result =
        RunForOutput("env", {leftoverDirs, kLeftovers, "end", run, dir / "list", dir / "tmp/run"});

    EXPECT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_EQ(result.out, "== leftover file " + (dir / "tmp/written-outside") +
                              ": made during the run, outside the tests' temporary directory\n");
    EXPECT_TRUE(Alive(other.Pid()));
}

// Run by the test below only: leaves the sleep that LEFTOVER_COMMAND starts
// in the background running, orphaned.
TEST_KIND(LeftoverProcesses, system);
TEST(LeftoverProcesses, DISABLED_LeavesAnOrphanedSleep)
{
    const std::string file = std::getenv("LEFTOVER_PID_FILE");
    const std::string command = std::getenv("LEFTOVER_COMMAND");
    ASSERT_EQ(RunProgram({"sh", "-c", command + " >/dev/null 2>&1 & echo $! >'" + file + "'"}), 0);
    // Left once it is the sleep, not the shell's child on its way to it.
    const std::string cmdline = "/proc/" + std::to_string(std::atoi(ReadFile(file).c_str())) + "/cmdline";
    EXPECT_TRUE(WaitUntil([&] { return ReadFile(cmdline).starts_with("sleep"); }, 5s, 5ms));
}

// An orphan is found whether it stays in the test's group or leaves it.
class LeftoverOrphans : public ::testing::TestWithParam<const char*> {};

TEST_KIND(LeftoverOrphans, system);
TEST_P(LeftoverOrphans, WhatATestLeftIsEndedAtItsEndAndNamed)
{
    TempDir dir;
    const ProgramOutput result =
        RunForOutput("env", {"LEFTOVER_PID_FILE=" + (dir / "pid"), std::string("LEFTOVER_COMMAND=") + GetParam(),
                             std::filesystem::read_symlink("/proc/self/exe").string(),
                             "--gtest_filter=LeftoverProcesses.DISABLED_LeavesAnOrphanedSleep",
                             "--gtest_also_run_disabled_tests"});
    const pid_t sleeper = std::atoi(ReadFile(dir / "pid").c_str());
    ASSERT_GT(sleeper, 0) << result.out << result.err;
    EXPECT_FALSE(Alive(sleeper));
    ::kill(sleeper, SIGKILL);
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_NE(result.err.find("[ LEFTOVER ] LeftoverProcesses.DISABLED_LeavesAnOrphanedSleep left process " +
                              std::to_string(sleeper) + " running (sleep 600); ending it"),
              std::string::npos)
        << result.err;
}

INSTANTIATE_TEST_SUITE_P(Orphans, LeftoverOrphans, ::testing::Values("sleep 600", "setsid sleep 600"),
                         [](const auto& info) { return info.index == 0 ? "InTheGroup" : "InASessionOfItsOwn"; });

}  // namespace
