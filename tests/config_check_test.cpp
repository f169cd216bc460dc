// SPDX-License-Identifier: GPL-2.0-or-later
// larkspan --check-config and --print-config, run as an operator runs them:
// a table of INI files (with the graph files, FIFOs and tuner programs they
// name), each with every line the check prints, its status, and lines the
// printed table holds; then the INI beside the program, plain and as the
// package's link to the configuration.
#include "tests/support/Fifo.h"
#include "tests/support/GraphFile.h"
#include "tests/support/LogLines.h"
#include "tests/support/Process.h"
#include "tests/support/Programs.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestKind.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>

using namespace larkspan::test;
namespace fs = std::filesystem;

namespace {

// Runs the larkspan program on INI files in temporary directories and compares its output lines
// and exit status with tables. A row supplies the INI text and a function that creates what the
// INI names; the test writes both, runs --check-config and then --print-config on the same files.
// DIR/ in a row stands for a directory known only at run time and is replaced in the INI and in
// the expected lines alike. Later tests leave out --ini and place the INI beside a copy of the
// program, since the lookup starts from there.
constexpr const char* kGoodGraph = "videotestsrc ! jpegenc ! matroskamux ! filesink name=dump";

// A make function replaces the default graph instead of adding to it, so a row that still needs a
// good graph must write one itself, as Tuner() does. An empty function, as in GraphMissing, leaves
// the directory without a graph on purpose.
struct ConfigCase {
    const char* name;
    std::string ini;
    // Makes what the INI names in the directory (a graph file, a FIFO, a
    // tuner program); none: rec.grf holding kGoodGraph.
    std::function<void(const TempDir&)> make;
    // Every line --check-config prints, DIR/ standing for the directory.
    std::vector<std::string> problems;
    // 0 goes with the single kGood line, 1 with a list of problems that ends in their count.
    int status;
    // Lines --print-config prints among the others.
    std::vector<std::string> printed{};
    // Used for the Girder password: the table prints "(set)" in its place, and the text itself
    // must not turn up on stdout or stderr.
    std::string never{};  // a text neither output holds
};

void GoodGraph(const TempDir& dir) { SaveGraph(dir / "rec.grf", kGoodGraph); }

// Writes a tuner script that does nothing and succeeds, then the graph, so that the tuner's mode
// is the one thing that differs between the rows using it. fs::permissions replaces the mode by
// default, so owner_read and owner_write leave no execute bit behind.
void Tuner(const TempDir& dir, fs::perms mode)
{
    WriteFile(dir / "tune", "#!/bin/sh\nexit 0\n");
    fs::permissions(dir / "tune", mode);
    GoodGraph(dir);
}

// The package's INI, as it ships, with its FileName set to name (kept
// empty for nullptr); and the line its FileName is on.
std::string ShippedIni(const char* name)
{
    std::string text = ReadFile(LARKSPAN_EXAMPLES_DIR "/../packaging/Larkspan.ini");
    // The newlines on both sides match only a line that is exactly "FileName=", not a comment that
    // mentions it or a key already filled in.
    const std::size_t at = text.find("\nFileName=\n");
    // "\nFileName=" is 10 characters long, so at + 10 lies between the equals sign and the line
    // end: "rec.grf" turns the line into "FileName=rec.grf". If the line is not found, the text is
    // returned unchanged.
    if (name && at != std::string::npos)
        text.insert(at + 10, name);
    return text;
}

// Works out the line number from the packaged INI, so edits above FileName in that file do not
// break the expected lines. The match starts at the newline before the key; counting newlines up
// to and including it gives the number of lines above, and 1 more gives the key's own. With two
// lines above, the count is 2 and the result "3".
std::string ShippedFileNameLine()
{
    const std::string text = ShippedIni(nullptr);
    const std::size_t at = text.find("\nFileName=\n");
    return std::to_string(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(at) + 1, '\n') + 1);
}

// Has to stand above the table: the two are initialised at run time, in the order they are
// declared, and the rows copy this text.
const std::string kGood = "DIR/a.ini: the configuration is good";

const ConfigCase kConfigCases[] = {
    {"ShippedAsItIs",
     ShippedIni(nullptr),
     nullptr,
     {"DIR/a.ini:" + ShippedFileNameLine() +
          ": [Graph] FileName is empty: the server has no graph to record with (write one with \"larkspan-graph save "
          "FILE DESCRIPTION\" and name it here)",
      "DIR/a.ini: 1 problem"},
     1,
     {"[System] Port = 6969  (line 8)", "[Girder] GirderPassword = -  (not read: UseGirder is 0)"}},
    {"ShippedWithItsGraph",
     ShippedIni("rec.grf"),
     nullptr,
     {kGood},
     0,
     {"[Graph] FileName = \"rec.grf\"  (line " + ShippedFileNameLine() + ": the file DIR/rec.grf)"}},
    {"Good",
     "[System]\nPort=7000\n[Graph]\nFileName=rec.grf\nTuningDelay=0x10\n",
     nullptr,
     {kGood},
     0,
     {"[System] Port = 7000  (line 2)", "[Graph] TuningDelay = 16  (line 5)",
      "[Graph] ResumeAfterSourceError = 1  (default, no such key)",
      "[ExeTuner] ExeTunerPath = -  (not read: UseExeTuner is 0)"}},
    {"Typos",
     "[Sytem]\nPort=7000\n[Graph]\nFileNmae=rec.grf\nFileName=rec.grf\nTuningDelay=abc\nColour=blue\n",
     nullptr,
     {"DIR/a.ini:1: unknown section [Sytem], not read; did you mean [System]?",
      "DIR/a.ini:4: unknown key \"FileNmae\" in [Graph], not read; did you mean FileName?",
      "DIR/a.ini:6: [Graph] TuningDelay: \"abc\" is not a number; the server uses 0",
      "DIR/a.ini:7: unknown key \"Colour\" in [Graph], not read", "DIR/a.ini: 4 problems"},
     1,
     {"[System] Port = 6969  (default, no such key)",
      "[Graph] TuningDelay = 0  (default: line 6 holds \"abc\", which is not a number)"}},
    {"RepeatedAndStrayKeys",
     "Port=1\n[Graph]\nFileName=rec.grf\nFileName=other.grf\n=5\n[graph]\nTuningDelay=1\n",
     nullptr,
     {"DIR/a.ini:1: key \"Port\" before any section, not read",
      "DIR/a.ini:4: key FileName again in [Graph], not read (the first one counts)",
      "DIR/a.ini:5: unknown key \"\" in [Graph], not read",
      "DIR/a.ini:6: section [graph] again, not read (the first one counts)", "DIR/a.ini: 4 problems"},
     1},
    {"CommentsHoldingEquals",
     "; before = any section\n[Graph]\n;   larkspan-graph save rec.grf 'v4l2src ! filesink name=dump'\n"
     "FileName=rec.grf\n  ; Port=7000\n",
     nullptr,
     {kGood},
     0},
    {"CommentAfterANumber",
     "[System]\nPort=7000 ; the scheduler's port\n[Graph]\nFileName=rec.grf\nTuningDelay=500;ms\n"
     "UnloadGraphOnStop=\n",
     nullptr,
     {"DIR/a.ini:2: [System] Port: \"7000 ; the scheduler's port\" is not a number: text after a value is part of "
      "it, so a comment needs a line of its own; the server uses 6969",
      "DIR/a.ini:5: [Graph] TuningDelay: \"500;ms\" is not a number: text after a value is part of it, so a comment "
      "needs a line of its own; the server uses 0",
      "DIR/a.ini:6: [Graph] UnloadGraphOnStop is empty; the server uses 0", "DIR/a.ini: 3 problems"},
     1},
    {"GirderWithoutHostOrPort",
     "[Graph]\nFileName=rec.grf\n[Girder]\nUseGirder=1\nGirderPassword=hunter2\n",
     nullptr,
     {"DIR/a.ini:4: [Girder] UseGirder is on, but GirderHost is empty: the server sends no Girder command",
      "DIR/a.ini:4: [Girder] UseGirder is on, but GirderPort is missing: the server would connect to port 0",
      "DIR/a.ini: 2 problems"},
     1,
     {"[Girder] GirderPassword = (set)  (line 5)", "[Girder] GirderPort = 0  (default, no such key)"},
     "hunter2"},
    {"GirderPortOutOfRange",
     "[Graph]\nFileName=rec.grf\n[Girder]\nUseGirder=1\nGirderHost=192.0.2.10\nGirderPort=70000\n",
     nullptr,
     {"DIR/a.ini:6: [Girder] GirderPort: 70000 is no TCP port (1 to 65535)", "DIR/a.ini: 1 problem"},
     1},
    {"GirderGood",
     "[Graph]\nFileName=rec.grf\n[Girder]\nUseGirder=1\nGirderHost=192.0.2.10\nGirderPort=1024\n",
     nullptr,
     {kGood},
     0,
     {"[Girder] GirderHost = \"192.0.2.10\"  (line 5)", "[Girder] GirderPassword = (not set)  (default, no such key)"}},
    {"TunerMissing",
     "[Graph]\nFileName=rec.grf\n[ExeTuner]\nUseExeTuner=1\nExeTunerPath=DIR/none/tune --card 1\n",
     nullptr,
     {"DIR/a.ini:5: [ExeTuner] ExeTunerPath: \"DIR/none/tune --card 1\" names no program: No such file or directory",
      "DIR/a.ini: 1 problem"},
     1},
    {"TunerNotExecutable",
     "[Graph]\nFileName=rec.grf\n[ExeTuner]\nUseExeTuner=1\nExeTunerPath=DIR/tune\n",
     [](const TempDir& dir) { Tuner(dir, fs::perms::owner_read | fs::perms::owner_write); },
     {"DIR/a.ini:5: [ExeTuner] ExeTunerPath: \"DIR/tune\" is not executable: Permission denied",
      "DIR/a.ini: 1 problem"},
     1},
    {"TunerWithoutPath",
     "[Graph]\nFileName=rec.grf\n[ExeTuner]\nUseExeTuner=1\n",
     nullptr,
     {"DIR/a.ini:4: [ExeTuner] UseExeTuner is on, but ExeTunerPath is empty: the server runs no tuner program",
      "DIR/a.ini: 1 problem"},
     1},
    {"TunerGood",
     "[Graph]\nFileName=rec.grf\n[ExeTuner]\nUseExeTuner=1\nExeTunerPath=DIR/tune --card 1\n",
     [](const TempDir& dir) { Tuner(dir, fs::perms::owner_all); },
     {kGood},
     0},
    {"NoFileName",
     "[System]\nPort=7000\n",
     nullptr,
     {"DIR/a.ini: [Graph] FileName is empty: the server has no graph to record with (write one with "
      "\"larkspan-graph save FILE DESCRIPTION\" and name it here)",
      "DIR/a.ini: 1 problem"},
     1},
    {"GraphMissing",
     "[Graph]\nFileName=rec.grf\n",
     [](const TempDir&) {},
     {"DIR/a.ini:2: [Graph] FileName: the graph file \"DIR/rec.grf\" cannot be loaded: No such file or directory",
      "DIR/a.ini: 1 problem"},
     1},
    {"GraphWithoutDumpFilter",
     "[Graph]\nFileName=rec.grf\n",
     [](const TempDir& dir) { SaveGraph(dir / "rec.grf", "videotestsrc ! fakesink"); },
     {"DIR/a.ini:2: [Graph] FileName: the graph file \"DIR/rec.grf\" loads, but no element writes a file: Could "
      "not find dump filter!",
      "DIR/a.ini: 1 problem"},
     1},
    {"GraphIsAFifo",
     "[Graph]\nFileName=rec.grf\n",
     [](const TempDir& dir) { MakeFifo(dir / "rec.grf"); },
     {"DIR/a.ini:2: [Graph] FileName: the graph file \"DIR/rec.grf\" cannot be loaded: not a regular file (a FIFO)",
      "DIR/a.ini: 1 problem"},
     1},
    {"GraphIsADevice",
     "[Graph]\nFileName=/dev/zero\n",
     [](const TempDir&) {},
     {"DIR/a.ini:2: [Graph] FileName: the graph file \"/dev/zero\" cannot be loaded: not a regular file (a "
      "character device)",
      "DIR/a.ini: 1 problem"},
     1},
    {"GraphIsADirectory",
     "[Graph]\nFileName=rec.grf\n",
     [](const TempDir& dir) { fs::create_directory(dir / "rec.grf"); },
     {"DIR/a.ini:2: [Graph] FileName: the graph file \"DIR/rec.grf\" cannot be loaded: Is a directory",
      "DIR/a.ini: 1 problem"},
     1},
    {"GraphOfExactlyTwoMiB",
     "[Graph]\nFileName=rec.grf\n",
     [](const TempDir& dir) {
         // The graph has to exist before it is resized; resize_file fails on a missing file.
         GoodGraph(dir);
         // Growing a file pads it with zero bytes after the graph's own data, and such a graph
         // must still load. 2 << 20 is 2097152 bytes, the largest size accepted.
         fs::resize_file(dir / "rec.grf", 2 << 20);
     },
     {kGood},
     0},
    {"GraphTooLarge",
     "[Graph]\nFileName=rec.grf\n",
     [](const TempDir& dir) {
         GoodGraph(dir);
         // One byte more, 2097153, is refused, so this row and the one before pin the limit from
         // both sides.
         fs::resize_file(dir / "rec.grf", (2 << 20) + 1);
     },
     {"DIR/a.ini:2: [Graph] FileName: the graph file \"DIR/rec.grf\" cannot be loaded: larger than 2 MiB, which no "
      "graph file is",
      "DIR/a.ini: 1 problem"},
     1},
};

// Replaces the mark together with its slash, so dir must end in a slash itself: with "/tmp/x/",
// "DIR/a.ini" becomes "/tmp/x/a.ini". The search goes on behind the inserted text, so a directory
// whose own name holds the mark cannot make the loop run forever.
std::string WithDir(std::string text, const std::string& dir)
{
    const std::string mark = "DIR/";
    for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + dir.size()))
        text.replace(at, mark.size(), dir);
    return text;
}

// Converts line by line and keeps the order, which matters for the problem list because it is
// compared as a whole.
std::vector<std::string> WithDir(const std::vector<std::string>& lines, const std::string& dir)
{
    std::vector<std::string> out;
    for (const std::string& line : lines)
        out.push_back(WithDir(line, dir));
    return out;
}

class CheckConfig : public ::testing::TestWithParam<ConfigCase> {};

TEST_KIND(CheckConfig, system);
TEST_P(CheckConfig, ListsEachProblemOnceThenOneClosingLine)
{
    const ConfigCase& c = GetParam();
    TempDir dir;
    // The INI gets the real directory too, as the ExeTunerPath rows need an absolute path to their
    // program.
    WriteFile(dir / "a.ini", WithDir(c.ini, dir.Path()));
    if (c.make)
        c.make(dir);
    else
        GoodGraph(dir);

    // A FIFO without a writer blocks a plain open for reading, and /dev/zero has no end, so a
    // check that simply read the graph file would hang on those rows. The time is compared after
    // the run has returned; it reports a slow check but does not stop one.
    const auto started = std::chrono::steady_clock::now();
    const ProgramOutput checked = RunForOutput(LarkspanProgram(), {"--ini", dir / "a.ini", "--check-config"});
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
    // Compares the full list, so an extra line, a missing one or a changed order fails as well as
    // a wrong text.
    EXPECT_EQ(TextLines(checked.out), WithDir(c.problems, dir.Path())) << checked.out << checked.err;
    EXPECT_EQ(checked.status, c.status);

    // Reads the same INI again, so the table can be checked for the values the server falls back
    // to. In the Typos row, the misspelt section leaves Port at 6969 and "abc" leaves TuningDelay
    // at 0, each with its reason in brackets.
    const ProgramOutput printed = RunForOutput(LarkspanProgram(), {"--ini", dir / "a.ini", "--print-config"});
    const std::vector<std::string> lines = TextLines(printed.out);
    // Only the listed lines are looked for, in no particular order; the count below covers the
    // rest of the table.
    for (const std::string& expected : WithDir(c.printed, dir.Path()))
        EXPECT_NE(std::find(lines.begin(), lines.end(), expected), lines.end()) << expected << "\nin:\n"
                                                                                 << printed.out;
    // The table alone: every setting, no problem, status 0.
    EXPECT_EQ(lines.size(), 16u) << printed.out;
    // Status 0 holds even for rows where --check-config ends with 1: printing shows the settings
    // and does not judge them.
    EXPECT_EQ(printed.status, 0) << printed.out << printed.err;
    // An empty text is contained in any string, so rows without a forbidden text have to skip
    // this.
    if (!c.never.empty()) {
        EXPECT_FALSE(Has(checked.out + checked.err + printed.out + printed.err, c.never));
    }
}

// The row name becomes part of the test name, so it must be unique and made of letters and digits
// only.
INSTANTIATE_TEST_SUITE_P(IniFiles, CheckConfig, ::testing::ValuesIn(kConfigCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Here make receives the path of the INI itself, not the directory. The text in why is the part
// that follows "cannot be read: " in the expected line.
struct UnreadableIniCase {
    const char* name;
    std::function<void(const std::string& path)> make;
    const char* why;
};

class CheckConfigUnreadable : public ::testing::TestWithParam<UnreadableIniCase> {};

// An INI named with --ini that the server would refuse: both options say
// so at once and end with status 1.
TEST_KIND(CheckConfigUnreadable, system);
TEST_P(CheckConfigUnreadable, IsTheOneProblemWithStatus1)
{
    TempDir dir;
    const std::string ini = dir / "a.ini";
    GetParam().make(ini);
    // Both options must give the same two lines. Unlike with a readable INI, --print-config fails
    // here too, because there are no settings to show.
    for (const char* option : {"--check-config", "--print-config"}) {
        SCOPED_TRACE(option);
        const auto started = std::chrono::steady_clock::now();
        const ProgramOutput result = RunForOutput(LarkspanProgram(), {"--ini", ini, option});
        // Guards the Fifo row, where opening the INI as a plain file would wait for a writer.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
        EXPECT_EQ(TextLines(result.out),
                  (std::vector<std::string>{ini + ": cannot be read: " + GetParam().why, ini + ": 1 problem"}));
        EXPECT_EQ(result.status, 1);
    }
}

INSTANTIATE_TEST_SUITE_P(
    IniFiles, CheckConfigUnreadable,
    ::testing::Values(UnreadableIniCase{"Missing", [](const std::string&) {}, "No such file or directory"},
                      UnreadableIniCase{"Fifo", [](const std::string& p) { MakeFifo(p); }, "not a regular file"},
                      UnreadableIniCase{"TwoMiB",
                                        [](const std::string& p) {
                                            // Starts with a valid section and fills up with
                                            // 2097152 semicolons, which read as one long comment,
                                            // so that size is the one reason left to refuse the
                                            // file.
                                            WriteFile(p, "[System]\nPort=7000\n" + std::string(2 << 20, ';'));
                                        },
                                        "larger than 1 MiB"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_KIND(CheckConfigBeside, system);
TEST(CheckConfigBeside, ReadsLarkspanIniBesideTheProgramAndFindsABareGraphNameThere)
{
    TempDir dir;
    // A real copy in the directory makes it the program's own place, and no --ini is given, so the
    // INI has to be found from there.
    fs::copy_file(LarkspanProgram(), dir / "larkspan");
    WriteFile(dir / "Larkspan.ini", "[Graph]\nFileName=rec.grf\n");
    GoodGraph(dir);

    const ProgramOutput result = RunForOutput(dir / "larkspan", {"--check-config"});
    EXPECT_EQ(TextLines(result.out), (std::vector<std::string>{dir / "Larkspan.ini: the configuration is good"}));
    EXPECT_EQ(result.status, 0) << result.out;
}

// Beside the program the server starts on the defaults without an INI; the
// check names the missing file all the same.
TEST(CheckConfigBeside, AMissingIniIsAProblem)
{
    // No graph is written either. An INI named with --ini that is missing ends in one problem;
    // here the check goes on with the defaults, whose empty FileName is a second one.
    TempDir dir;
    fs::copy_file(LarkspanProgram(), dir / "larkspan");
    const ProgramOutput result = RunForOutput(dir / "larkspan", {"--check-config"});
    const std::string ini = dir / "Larkspan.ini";
    EXPECT_EQ(TextLines(result.out),
              (std::vector<std::string>{
                  ini + ": cannot be read: No such file or directory; the server runs on the defaults",
                  ini + ": [Graph] FileName is empty: the server has no graph to record with (write one with "
                        "\"larkspan-graph save FILE DESCRIPTION\" and name it here)",
                  ini + ": 2 problems"}));
    EXPECT_EQ(result.status, 1);
}

// As installed: Larkspan.ini beside the program is a link to the
// configuration's directory, and a relative FileName is found there, as
// with --ini on the configuration itself.
TEST(CheckConfigBeside, ALinkedIniFindsItsGraphWhereTheConfigurationIs)
{
    // Two directories keep the link and its target apart. The graph exists only beside the target,
    // so looking for rec.grf beside the link or the program would fail.
    TempDir program;
    TempDir config;
    fs::copy_file(LarkspanProgram(), program / "larkspan");
    WriteFile(config / "Larkspan.ini", "[Graph]\nFileName=rec.grf\n");
    fs::create_symlink(config / "Larkspan.ini", program / "Larkspan.ini");
    GoodGraph(config);

    // The first run reaches the INI through the link, the second by its real path, and both must
    // find the same graph.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--check-config"},
          std::vector<std::string>{"--ini", config / "Larkspan.ini", "--check-config"}}) {
        const ProgramOutput result = RunForOutput(program / "larkspan", args);
        EXPECT_EQ(result.status, 0) << result.out;
        EXPECT_TRUE(Has(result.out, ": the configuration is good")) << result.out;
    }
    const ProgramOutput printed = RunForOutput(program / "larkspan", {"--print-config"});
    // The closing bracket is part of the string joined to the directory, so the match ends right
    // after the file name. It proves the path lies in the configuration's directory, which "good"
    // alone would not show.
    EXPECT_TRUE(Has(printed.out, "[Graph] FileName = \"rec.grf\"  (line 2: the file " + config / "rec.grf)"))
        << printed.out;
}

}  // namespace
