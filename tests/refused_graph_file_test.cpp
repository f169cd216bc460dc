// SPDX-License-Identifier: GPL-2.0-or-later
// A graph file that is no regular file of a graph's size (a FIFO without a
// writer, a device, a directory, a file too large) is refused at once by
// every reader that loads it as the server does: the server names it and
// serves, --check-config and larkspan-graph's check, show and try end with
// status 1 and the cause.
#include "tests/support/Fifo.h"
#include "tests/support/GraphFile.h"
#include "tests/support/LogLines.h"
#include "tests/support/Process.h"
#include "tests/support/Programs.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestKind.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>

using namespace larkspan::test;
namespace fs = std::filesystem;

namespace {

struct RefusedCase {
    const char* name;
    std::function<void(const std::string& path)> make;
    const char* cause;
};

const RefusedCase kRefused[] = {
    {"Fifo", [](const std::string& p) { MakeFifo(p); }, "not a regular file (a FIFO)"},
    {"Device", [](const std::string& p) { fs::create_symlink("/dev/zero", p); },
     "not a regular file (a character device)"},
    {"Directory", [](const std::string& p) { fs::create_directory(p); }, "Is a directory"},
    {"TooLarge",
     [](const std::string& p) {
         SaveGraph(p, "videotestsrc ! jpegenc ! matroskamux ! filesink name=dump");
         fs::resize_file(p, (2 << 20) + 1);
     },
     "larger than 2 MiB, which no graph file is"},
};

class RefusedGraphFile : public ::testing::TestWithParam<RefusedCase> {
protected:
    void SetUp() override { GetParam().make(path); }

    TempDir dir;
    const std::string path = dir / "capture.grf";
};

using Clock = std::chrono::steady_clock;
// Far below what a reader blocked in the file's open would take (forever),
// far above what loading a graph takes on a busy machine.
constexpr auto kAtOnce = std::chrono::seconds(15);

TEST_KIND(RefusedGraphFile, system);
TEST_P(RefusedGraphFile, TheServerNamesItAndServes)
{
    EXPECT_TRUE(ServesOnRefusingGraph(path, GetParam().cause));
}

TEST_P(RefusedGraphFile, EveryToolEndsAtOnceWithStatus1AndTheCause)
{
    WriteFile(dir / "a.ini", "[Graph]\nFileName=capture.grf\n");
    const struct {
        std::string program;
        std::vector<std::string> args;
        std::string firstLine;  // of standard output for the server, of standard error for the tool
    } runs[] = {
        {LarkspanProgram(),
         {"--ini", dir / "a.ini", "--check-config"},
         dir / "a.ini:2: [Graph] FileName: the graph file \"" + path + "\" cannot be loaded: " + GetParam().cause},
        {GraphToolProgram(), {"check", path}, "larkspan-graph: " + path + ": the server cannot load it: " + GetParam().cause},
        {GraphToolProgram(), {"try", path, "1"}, "larkspan-graph: " + path + ": the server cannot load it: " + GetParam().cause},
        {GraphToolProgram(), {"show", path}, "larkspan-graph: " + path + ": " + GetParam().cause},
    };
    for (const auto& run : runs) {
        SCOPED_TRACE(run.args.front());
        const auto started = Clock::now();
        const ProgramOutput result = RunForOutput(run.program, run.args);
        EXPECT_LT(Clock::now() - started, kAtOnce);
        EXPECT_EQ(result.status, 1) << result.out << result.err;
        const std::vector<std::string> lines = TextLines(run.program == LarkspanProgram() ? result.out : result.err);
        ASSERT_FALSE(lines.empty()) << result.out << result.err;
        EXPECT_EQ(lines.front(), run.firstLine);
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, RefusedGraphFile, ::testing::ValuesIn(kRefused),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
