// SPDX-License-Identifier: GPL-2.0-or-later
// scripts/test-summary.sh, the end of scripts/test.sh: the counts of real
// ctest logs, from a tiny project of passing, failing and skipped tests,
// with the whole run's line last and a status CI can go by.
#include "tests/support/LogLines.h"
#include "tests/support/Process.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestKind.h"

#include <gtest/gtest.h>

using namespace larkspan::test;

namespace {

const std::string kSummary = std::string(LARKSPAN_SCRIPTS_DIR) + "/test-summary.sh";

// A ctest log of a project with these tests, each "NAME=COMMAND" (a shell
// command; exit 77 counts as skipped).
std::string CtestLog(const TempDir& dir, const std::string& name, const std::vector<std::string>& tests)
{
    std::string project = "cmake_minimum_required(VERSION 3.25)\nproject(Tiny NONE)\nenable_testing()\n";
    for (const std::string& test : tests) {
        // Only the first '=' separates, so a command may contain more of them. "Fails=echo bad;
        // exit 1" gives the name Fails and the command "echo bad; exit 1".
        const auto equals = test.find('=');
        const std::string testName = test.substr(0, equals);
        // The command ends up inside a quoted CMake argument, so quotes, dollars and backslashes
        // in it need CMake's escaping. Tests with longer text write it to a file and pass only the
        // path.
        project += "add_test(NAME " + testName + " COMMAND sh -c \"" + test.substr(equals + 1) + "\")\n" +
                   "set_tests_properties(" + testName + " PROPERTIES SKIP_RETURN_CODE 77)\n";
    }
    const std::string source = dir / (name + "-src");
    std::filesystem::create_directories(source);
    WriteFile(source + "/CMakeLists.txt", project);
    const std::string tree = dir / (name + "-build");
    std::string out;
    // EXPECT, because ASSERT cannot be used in a function that returns a value.
    EXPECT_EQ(RunProgram({"cmake", "-S", source, "-B", tree}, &out, &out), 0) << out;
    std::string log;
    // The status is dropped on purpose: ctest reports failing tests with it, and those are what
    // the log is for. There is nothing to build in between, as the tests are shell commands. With
    // four jobs the order of the results is not fixed, so each project here has at most one
    // failing test.
    RunProgram({"ctest", "--test-dir", tree, "--output-on-failure", "-j", "4"}, &log, &log);
    const std::string path = dir / (name + ".log");
    WriteFile(path, log);
    return path;
}

TEST_KIND(TestSummaryScript, system);
TEST(TestSummaryScript, AStageWithAFailingTestIsCountedAndGivesAStatusThatIsNotZero)
{
    TempDir dir;
    const std::string normal = CtestLog(dir, "normal", {"Passes=true", "AlsoPasses=echo fine", "Fails=echo bad; exit 1",
                                                         "Skips=exit 77"});
    // The doubled backslashes reach CMake as \$\$ and the shell as $$, its own process id, so the
    // shell kills itself with SIGSEGV. ctest calls that an exception, not a plain failure, and the
    // summary passes the wording on.
    const std::string asan = CtestLog(dir, "asan", {"Passes=true", "Crashes=kill -SEGV \\$\\$"});

    const ProgramOutput result = RunForOutput(kSummary, {"normal", normal, "asan", asan});

    EXPECT_NE(result.status, 0);
    // Failures come first, then a line of counts for each stage, then the sums: 2 + 1 passed, 1 +
    // 1 failed, 1 + 0 skipped. Crashes wrote nothing, so no quoted line follows it.
    EXPECT_EQ(TextLines(result.out), (std::vector<std::string>{
                                         "== normal test failed: Fails (Failed; whole output: " + (dir / "normal.failed/Fails.log") + ")",
                                         "   bad",
                                         "== asan test failed: Crashes (Exception: SegFault; whole output: " +
                                             (dir / "asan.failed/Crashes.log") + ")",
                                         "normal: 2 passed, 1 failed, 1 skipped (" + normal + ")",
                                         "asan: 1 passed, 1 failed, 0 skipped (" + asan + ")",
                                         "3 passed, 2 failed, 1 skipped",
                                     }));
}

// What a failed GoogleTest test writes: the program's own lines around the
// assertions.
const std::string kFailedTestOutput =
    "Note: Google Test filter = Suite.Case\n[ RUN      ] Suite.Case\n"
    "Larkspan 1.0 starting on port 5000\n"
    "/src/tests/a_test.cpp:12: Failure\nExpected equality of these values:\n  size\n    Which is: 0\n  1\n"
    "a log line of the server between the assertions\n"
    "[       OK ] an unrelated mark\n"
    "/src/tests/a_test.cpp:20: Failure\nValue of: ProbeMedia(file).video\n  Actual: false\n"
    "[  FAILED  ] Suite.Case (12 ms)\nmore of the server's lines\n";

TEST(TestSummaryScript, AFailedTestShowsItsAssertionsAndWhereItsWholeOutputIs)
{
    TempDir dir;
    // The text goes through a file, which keeps its line breaks and brackets out of the quoting of
    // CMake and the shell.
    WriteFile(dir / "output.txt", kFailedTestOutput);
    const std::string normal = CtestLog(dir, "normal", {"Passes=true", "Fails=cat " + (dir / "output.txt") + "; exit 1"});

    const ProgramOutput result = RunForOutput(kSummary, {"normal", normal});

    EXPECT_NE(result.status, 0);
    // Quoted from the first Failure line up to the FAILED mark, each line set in by three more
    // spaces: "  size" becomes five spaces and size. The server's line between the assertions
    // stays, while the ones before and after are left out, as is the OK mark.
    EXPECT_EQ(TextLines(result.out), (std::vector<std::string>{
                                         "== normal test failed: Fails (Failed; whole output: " + (dir / "normal.failed/Fails.log") + ")",
                                         "   /src/tests/a_test.cpp:12: Failure",
                                         "   Expected equality of these values:",
                                         "     size",
                                         "       Which is: 0",
                                         "     1",
                                         "   a log line of the server between the assertions",
                                         "   /src/tests/a_test.cpp:20: Failure",
                                         "   Value of: ProbeMedia(file).video",
                                         "     Actual: false",
                                         "normal: 1 passed, 1 failed, 0 skipped (" + normal + ")",
                                         "1 passed, 1 failed, 0 skipped",
                                     }));
    // The file keeps what the short form drops, byte for byte.
    EXPECT_EQ(ReadFile(dir / "normal.failed/Fails.log"), kFailedTestOutput);
}

struct LongFailure {
    const char* name;
    const char* command;                  // the failing test's shell command
    // Compared with the beginning of a line, so "   (10 lines more in " needs no path after it.
    std::vector<std::string> shownLines;  // some of those after the line that names the test
    // Exact, notes included: ManyAssertions writes 30 lines, of which 20 are shown, and one more
    // line tells of the other 10, which makes 21.
    std::size_t shownCount;               // how many follow it
};

// A failure is named in at most 20 lines, whatever its test wrote.
const LongFailure kLongFailures[] = {
    {"ManyAssertions", "for i in $(seq 30); do echo x.cpp:$i: Failure; done; exit 1",
     {"   x.cpp:1: Failure", "   x.cpp:20: Failure", "   (10 lines more in "}, 21},
    {"NoAssertionTheLastTenLines", "seq 100; exit 1", {"   91", "   100"}, 10},
    {"AnException", "seq 30; echo 'unknown file: Failure'; echo 'C++ exception with description \"x\" thrown in the test body.'; "
                    "echo '[  FAILED  ] A.B (0 ms)'; seq 30; exit 1",
     {"   unknown file: Failure", "   C++ exception with description \"x\" thrown in the test body."}, 2},
    {"SanitizerReport", "echo noise; echo ==12==ERROR: AddressSanitizer: heap-use-after-free; seq 50; "
                        "echo SUMMARY: AddressSanitizer: heap-use-after-free a.cpp:3; exit 1",
     {"   ==12==ERROR: AddressSanitizer: heap-use-after-free", "   SUMMARY: AddressSanitizer: heap-use-after-free a.cpp:3"}, 2},
};

class TestSummaryLongFailure : public ::testing::TestWithParam<LongFailure> {};

TEST_KIND(TestSummaryLongFailure, system);
TEST_P(TestSummaryLongFailure, IsShownInTwentyLinesAtMost)
{
    const LongFailure& c = GetParam();
    TempDir dir;
    WriteFile(dir / "fails.sh", std::string(c.command) + "\n");
    const std::string normal = CtestLog(dir, "normal", {"Fails=sh " + (dir / "fails.sh")});

    const ProgramOutput result = RunForOutput(kSummary, {"normal", normal});

    std::vector<std::string> lines = TextLines(result.out);
    // The test's own line, the stage's counts and the sums are the least there can be. Cutting two
    // lines off and calling front below would be invalid on fewer.
    ASSERT_GE(lines.size(), 3u) << result.out;
    lines.resize(lines.size() - 2);  // the counts
    EXPECT_EQ(lines.front().rfind("== normal test failed: Fails (Failed", 0), 0u) << result.out;
    // For ManyAssertions 24 lines come out: without the two of counts and the first, 21 are left
    // here.
    std::vector<std::string> shown(lines.begin() + 1, lines.end());
    for (const std::string& expected : c.shownLines) {
        bool found = false;
        for (const std::string& line : shown)
            found = found || line.rfind(expected, 0) == 0;
        EXPECT_TRUE(found) << expected << " in\n" << result.out;
    }
    // The search above finds missing lines; only the count finds lines too many.
    EXPECT_EQ(shown.size(), c.shownCount) << result.out;
}

INSTANTIATE_TEST_SUITE_P(Outputs, TestSummaryLongFailure, ::testing::ValuesIn(kLongFailures),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TestSummaryScript, StagesThatPassGiveStatusZero)
{
    TempDir dir;
    // A skipped test is counted but does not spoil the status.
    const std::string normal = CtestLog(dir, "normal", {"Passes=true", "Skips=exit 77"});

    const ProgramOutput result = RunForOutput(kSummary, {"normal", normal});

    EXPECT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_EQ(TextLines(result.out).back(), "1 passed, 0 failed, 1 skipped");
}

TEST(TestSummaryScript, ALogWithoutResultsIsAFailure)
{
    TempDir dir;
    // Stands for a ctest run that broke off without any result. No failure is counted, so the
    // status cannot come from that number alone.
    WriteFile(dir / "ctest.log", "Errors while running CTest\n");

    const ProgramOutput result = RunForOutput(kSummary, {"tsan", dir / "ctest.log"});

    EXPECT_NE(result.status, 0);
    EXPECT_EQ(TextLines(result.out), (std::vector<std::string>{"tsan: no test results in " + (dir / "ctest.log"),
                                                               "0 passed, 0 failed, 0 skipped"}));
}

}  // namespace
