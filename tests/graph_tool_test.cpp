// SPDX-License-Identifier: GPL-2.0-or-later
// larkspan-graph run as a program: saving, showing and checking graph files,
// its messages and its exit statuses.
#include "platform/storage/CompoundFileWriter.h"
#include "tests/support/FileSize.h"
#include "tests/support/GraphHelpers.h"
#include "tests/support/LogLines.h"
#include "tests/support/Process.h"
#include "tests/support/Programs.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TestKind.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace larkspan::test;

namespace {



// Runs larkspan-graph as a separate process and judges it by its exit status, standard output and
// standard error. Graph files lie in the fixture's directory, new for each test because gtest
// builds a new fixture object every time. They come from the tool's own save or from SaveGraph,
// and from WriteFile or WriteCompoundFile where an unusable file is wanted. The statuses expected
// here follow one scale: 0 for success, even with a warning, 1 for a graph or file that is
// refused, and 2 for a mistaken command line.
class GraphToolTest : public ::testing::Test {
protected:
    TempDir dir;
};

// The tool loads graphs as the server does without the server's desktop
// libraries: it runs where no toolkit widgets, D-Bus or X11 are wanted.
TEST_KIND(GraphToolTest, system);
TEST_F(GraphToolTest, LinksNoToolkitWidgetsDBusOrX11)
{
    std::string libraries;
    ASSERT_EQ(RunProgram({"ldd", GraphToolProgram()}, &libraries), 0);
    // A library the tool must link. Finding it proves that ldd listed the dependencies, so the
    // absences checked next cannot pass on empty output.
    ASSERT_TRUE(Has(libraries, "libgstreamer-1.0")) << libraries;
    // ldd also lists what the linked libraries need themselves, so a toolkit pulled in indirectly
    // fails here too.
    for (const char* library : {"libQt6Widgets", "libQt6Gui", "libQt6DBus", "libX11"})
        EXPECT_FALSE(Has(libraries, library)) << library << " in\n" << libraries;
}

TEST_F(GraphToolTest, SaveShowAndCheckRoundTrip)
{
    // The space and the non-ASCII letter must survive the command line and the file system, as the
    // quotes and the accent in the description must survive storage.
    const std::string graph = dir / "Aufnahme ü.grf";
    const std::string description =
        "videotestsrc is-live=true ! jpegenc ! matroskamux ! filesink name=dump location=\"/tmp/Café.mkv\"";

    const ProgramOutput saved = RunGraphTool({"save", graph, description});
    EXPECT_EQ(saved.status, 0) << saved.err;
    EXPECT_TRUE(Has(saved.out, "Saved")) << saved.out;

    const ProgramOutput shown = RunGraphTool({"show", graph});
    EXPECT_EQ(shown.status, 0) << shown.err;
    // Compared whole, not by a part: show gives back the description exactly as saved, plus one
    // newline.
    EXPECT_EQ(shown.out, description + "\n");

    const ProgramOutput checked = RunGraphTool({"check", graph});
    EXPECT_EQ(checked.status, 0) << checked.err;
    EXPECT_TRUE(Has(checked.out, "the dump filter is \"dump\" (filesink)")) << checked.out;
    // With exactly one writer there is nothing to warn about, unlike the case with two writers
    // below.
    EXPECT_EQ(checked.err, "");
}

TEST_F(GraphToolTest, SaveRefusesADescriptionThatDoesNotParse)
{
    // A good graph is stored first, so that the refused save has something it could destroy.
    const std::string graph = dir / "kept.grf";
    SaveGraph(graph, "fakesrc ! filesink name=dump");
    const auto before = FileSize(graph);

    const ProgramOutput refused = RunGraphTool({"save", graph, "videotestsrc ! nosuchelement ! filesink"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_TRUE(Has(refused.err, "no element \"nosuchelement\"")) << refused.err;
    // An overwrite of equal length would not change the size, so the stored text is read back as
    // well.
    EXPECT_EQ(FileSize(graph), before);
    EXPECT_EQ(RunGraphTool({"show", graph}).out, "fakesrc ! filesink name=dump\n");

    // This description is accepted, so the failure comes from the missing directory and not from
    // parsing.
    const ProgramOutput nowhere = RunGraphTool({"save", dir / "no/such/dir.grf", "fakesrc ! filesink"});
    EXPECT_EQ(nowhere.status, 1);
    EXPECT_TRUE(Has(nowhere.err, "No such file or directory")) << nowhere.err;
}

TEST_F(GraphToolTest, SaveWarnsWhenNothingWritesAFile)
{
    const ProgramOutput saved = RunGraphTool({"save", dir / "g.grf", "videotestsrc ! fakesink"});
    // A graph without a writer is still saved, with a warning only; check gives status 1 for the
    // same graph.
    EXPECT_EQ(saved.status, 0);
    EXPECT_TRUE(Has(saved.err, "no dump filter")) << saved.err;
}

// One row of the table for check. make puts the file to be examined at path, or leaves the path
// empty. A null stdoutPart or stderrPart means that this output is not looked at, not that it must
// be empty.
struct CheckCase {
    const char* what;
    std::function<void(const std::string& path)> make;
    int status;
    const char* stdoutPart;  // or nullptr
    const char* stderrPart;  // or nullptr
};

TEST_F(GraphToolTest, CheckSaysWhatIsWrongInWords)
{
    const CheckCase cases[] = {
        {"missing file", [](const std::string&) {}, 1, nullptr, "No such file or directory"},
        {"plain text", [](const std::string& p) { WriteFile(p, "fakesrc ! filesink"); }, 1, nullptr,
         "not a compound file"},
        {"another stream", [](const std::string& p) { ASSERT_EQ(WriteCompoundFile(p, "Contents", "x"), S_OK); }, 1,
         nullptr, "it holds no stream \"ActiveMovieGraph\""},
        {"stored description does not parse",
         [](const std::string& p) { SaveGraph(p, "fakesrc ! nosuchelement"); }, 1, nullptr,
         "no element \"nosuchelement\""},
        {"no file writer", [](const std::string& p) { SaveGraph(p, "videotestsrc ! fakesink"); }, 1, nullptr,
         "Could not find dump filter!"},
        {"two file writers",
         [](const std::string& p) {
             // "t." opens a second branch from the tee named t, so both file sinks are fed by one
             // source. The later sink, second, is the one expected, together with a warning and
             // status 0.
             SaveGraph(p, "videotestsrc ! tee name=t ! queue ! filesink name=first  t. ! queue ! "
                               "filesink name=second");
         },
         0, "the dump filter is \"second\"", "More than one dump filter found!"},
        {"writer without a byte count",
         [](const std::string& p) {
             // splitmuxsink muxes and writes files itself, so it must count as the writer although
             // the graph names no filesink.
             SaveGraph(p, "videotestsrc ! jpegenc ! splitmuxsink name=split muxer-factory=matroskamux");
         },
         0, "\"split\" (splitmuxsink)", nullptr},
    };
    int n = 0;
    for (const CheckCase& c : cases) {
        // Each row gets its own file, check0.grf, check1.grf and so on. The first row depends on
        // this: nothing may exist at its path.
        const std::string path = dir / ("check" + std::to_string(n++) + ".grf");
        // An ASSERT that fails inside make leaves only that lambda, so the tool still runs on
        // whatever is at path.
        c.make(path);
        const ProgramOutput result = RunGraphTool({"check", path});
        EXPECT_EQ(result.status, c.status) << c.what << "\n" << result.out << result.err;
        EXPECT_TRUE(!c.stdoutPart || Has(result.out, c.stdoutPart)) << c.what << ": " << result.out;
        EXPECT_TRUE(!c.stderrPart || Has(result.err, c.stderrPart)) << c.what << ": " << result.err;
    }
}

// One command line, without the program's name, and the status it must end with.
struct UsageCase {
    std::vector<std::string> args;
    int status;
};

TEST_F(GraphToolTest, CommandLineMistakesExitWithTwo)
{
    // No command, an unknown one, too few arguments and too many. With a.grf absent, status 2
    // instead of 1 shows that the arguments are counted before a file is opened.
    const UsageCase cases[] = {
        {{}, 2},
        {{"bogus"}, 2},
        {{"show"}, 2},
        {{"save", "only-a-file.grf"}, 2},
        {{"check", "a.grf", "b.grf"}, 2},
    };
    for (const UsageCase& c : cases) {
        const ProgramOutput result = RunGraphTool(c.args);
        EXPECT_EQ(result.status, c.status) << testing::PrintToString(c.args);
        EXPECT_TRUE(Has(result.err, "larkspan-graph")) << result.err;
    }
    // Help that was asked for is a success and goes to standard output, whereas the mistakes above
    // are answered on standard error.
    const ProgramOutput help = RunGraphTool({"--help"});
    EXPECT_EQ(help.status, 0);
    for (const char* command : {"save GRAPHFILE DESCRIPTION", "show GRAPHFILE", "check GRAPHFILE"})
        EXPECT_TRUE(Has(help.out, command)) << help.out;
}

}  // namespace
