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
        const auto equals = test.find('=');
        const std::string testName = test.substr(0, equals);
        project += "add_test(NAME " + testName + " COMMAND sh -c \"" + test.substr(equals + 1) + "\")\n" +
                   "set_tests_properties(" + testName + " PROPERTIES SKIP_RETURN_CODE 77)\n";
    }
    const std::string source = dir / (name + "-src");
    std::filesystem::create_directories(source);
    WriteFile(source + "/CMakeLists.txt", project);
    const std::string tree = dir / (name + "-build");
    std::string out;
    EXPECT_EQ(RunProgram({"cmake", "-S", source, "-B", tree}, &out, &out), 0) << out;
    std::string log;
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
    const std::string asan = CtestLog(dir, "asan", {"Passes=true", "Crashes=kill -SEGV \\$\\$"});

    const ProgramOutput result = RunForOutput(kSummary, {"normal", normal, "asan", asan});

    EXPECT_NE(result.status, 0);
    EXPECT_EQ(TextLines(result.out), (std::vector<std::string>{
                                         "normal: 2 passed, 1 failed, 1 skipped (" + normal + ")",
                                         "asan: 1 passed, 1 failed, 0 skipped (" + asan + ")",
                                         "3 passed, 2 failed, 1 skipped",
                                     }));
}

TEST(TestSummaryScript, StagesThatPassGiveStatusZero)
{
    TempDir dir;
    const std::string normal = CtestLog(dir, "normal", {"Passes=true", "Skips=exit 77"});

    const ProgramOutput result = RunForOutput(kSummary, {"normal", normal});

    EXPECT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_EQ(TextLines(result.out).back(), "1 passed, 0 failed, 1 skipped");
}

TEST(TestSummaryScript, ALogWithoutResultsIsAFailure)
{
    TempDir dir;
    WriteFile(dir / "ctest.log", "Errors while running CTest\n");

    const ProgramOutput result = RunForOutput(kSummary, {"tsan", dir / "ctest.log"});

    EXPECT_NE(result.status, 0);
    EXPECT_EQ(TextLines(result.out), (std::vector<std::string>{"tsan: no test results in " + (dir / "ctest.log"),
                                                               "0 passed, 0 failed, 0 skipped"}));
}

}  // namespace
