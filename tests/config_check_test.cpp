// larkspan --check-config, run as an operator runs it: a table of INI files,
// each with the lines it must print and the exit status, then the INI beside
// the program and an INI that cannot be read.
#include "tests/support/GraphFile.h"
#include "tests/support/LogLines.h"
#include "tests/support/Process.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestKind.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace larkspan::test;
namespace fs = std::filesystem;

namespace {

constexpr const char* kGoodGraph = "videotestsrc ! jpegenc ! matroskamux ! filesink name=dump";

struct ConfigCase {
    const char* name;
    std::string ini;
    std::string graph;  // the description saved as rec.grf; empty: none
    // Lines the output holds, DIR/ standing for the INI's directory.
    std::vector<std::string> lines;
    int status;
    std::string never{};  // a text the output must not hold
};

const std::string kGraphLoads = "graph file \"DIR/rec.grf\": loads; the dump filter is \"dump\" (filesink)";

const ConfigCase kConfigCases[] = {
    {"Good",
     "[System]\nPort=7000\n[Graph]\nFileName=rec.grf\nTuningDelay=0x10\n",
     kGoodGraph,
     {"INI file \"DIR/a.ini\"", "[System] Port = 7000  (line 2)", "[Graph] FileName = \"rec.grf\"  (line 4)",
      "[Graph] TuningDelay = 16  (line 5)", "[Graph] ResumeAfterSourceError = 1  (default, no such key)",
      "[Graph] ResumeMaxGapSeconds = 0  (default, no such key)",
      "[ExeTuner] ExeTunerPath = \"\"  (default, no such key; not used: UseExeTuner is 0)", kGraphLoads,
      "The configuration is good."},
     0},
    {"BadNumber",
     "[System]\nPort=abc\n[Graph]\nFileName=rec.grf\n",
     kGoodGraph,
     {"[System] Port = 6969  (default: line 2 holds \"abc\", which is not a number)", kGraphLoads,
      "1 problem found."},
     1},
    {"SectionTypo",
     "[Sytem]\nPort=7000\n[Graph]\nFileName=rec.grf\n",
     kGoodGraph,
     {"[System] Port = 6969  (default, no such key)", "line 1: unknown section [Sytem], not read; did you mean [System]?",
      kGraphLoads, "1 problem found."},
     1},
    {"KeyTypo",
     "[Graph]\nFileNmae=rec.grf\n",
     kGoodGraph,
     {"[Graph] FileName = \"\"  (default, no such key)",
      "line 2: unknown key \"FileNmae\" in [Graph], not read; did you mean FileName?",
      "graph: [Graph] FileName is empty, so the server has no graph to record with", "2 problems found."},
     1},
    {"UnknownKeyNearNothing",
     "[Graph]\nFileName=rec.grf\nColour=blue\n",
     kGoodGraph,
     {"line 3: unknown key \"Colour\" in [Graph], not read", kGraphLoads, "1 problem found."},
     1},
    {"MissingGraphFile",
     "[Graph]\nFileName=rec.grf\n",
     "",
     {"[Graph] FileName = \"rec.grf\"  (line 2)",
      "graph file \"DIR/rec.grf\": cannot be loaded: No such file or directory", "1 problem found."},
     1},
    {"GraphWithoutDumpFilter",
     "[Graph]\nFileName=rec.grf\n",
     "videotestsrc ! fakesink",
     {"graph file \"DIR/rec.grf\": loads, but no element writes a file: Could not find dump filter!",
      "1 problem found."},
     1},
    {"PasswordSet",
     "[Graph]\nFileName=rec.grf\n[Girder]\nUseGirder=1\nGirderHost=192.0.2.10\nGirderPassword=hunter2\n",
     kGoodGraph,
     {"[Girder] UseGirder = 1  (line 4)", "[Girder] GirderHost = \"192.0.2.10\"  (line 5)",
      "[Girder] GirderPassword = (set)  (line 6)", "The configuration is good."},
     0,
     "hunter2"},
    {"PasswordNotSet",
     "[Graph]\nFileName=rec.grf\n[Girder]\nUseGirder=1\n",
     kGoodGraph,
     {"[Girder] GirderPassword = (not set)  (default, no such key)", "The configuration is good."},
     0},
    {"KeyLineWithoutName",
     "[Graph]\nFileName=rec.grf\n=5\nColour=blue\n",
     kGoodGraph,
     {"line 3: unknown key \"\" in [Graph], not read", "line 4: unknown key \"Colour\" in [Graph], not read",
      kGraphLoads, "2 problems found."},
     1,
     "again"},
    {"RepeatedKeyAndStrayKey",
     "Port=1\n[Graph]\nFileName=rec.grf\nFileName=other.grf\n",
     kGoodGraph,
     {"line 1: key \"Port\" before any section, not read",
      "line 4: key FileName again in [Graph], not read (the first one counts)", kGraphLoads, "2 problems found."},
     1},
};

std::string WithDir(std::string text, const std::string& dir)
{
    const std::string mark = "DIR/";
    for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + dir.size()))
        text.replace(at, mark.size(), dir);
    return text;
}

class CheckConfig : public ::testing::TestWithParam<ConfigCase> {};

TEST_KIND(CheckConfig, system);
TEST_P(CheckConfig, SaysEachValueAndItsSourceAndEndsWithItsStatus)
{
    const ConfigCase& c = GetParam();
    TempDir dir;
    WriteFile(dir / "a.ini", c.ini);
    if (!c.graph.empty())
        SaveGraph(dir / "rec.grf", c.graph);

    const ProgramOutput result = RunForOutput(LARKSPAN_BINARY, {"--ini", dir / "a.ini", "--check-config"});

    const std::vector<std::string> lines = TextLines(result.out);
    for (const std::string& expected : c.lines) {
        const std::string line = WithDir(expected, dir.Path());
        EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line << "\nin:\n" << result.out;
    }
    EXPECT_EQ(result.status, c.status) << result.out << result.err;
    if (!c.never.empty()) {
        EXPECT_FALSE(Has(result.out + result.err, c.never)) << result.out;
    }
}

INSTANTIATE_TEST_SUITE_P(IniFiles, CheckConfig, ::testing::ValuesIn(kConfigCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_KIND(CheckConfigBeside, system);
TEST(CheckConfigBeside, ReadsLarkspanIniBesideTheProgramAndFindsABareGraphNameThere)
{
    TempDir dir;
    fs::copy_file(LARKSPAN_BINARY, dir / "larkspan");
    WriteFile(dir / "Larkspan.ini", "[Graph]\nFileName=rec.grf\n");
    SaveGraph(dir / "rec.grf", kGoodGraph);

    const ProgramOutput result = RunForOutput(dir / "larkspan", {"--check-config"});

    const std::vector<std::string> lines = TextLines(result.out);
    EXPECT_EQ(lines.front(), "INI file \"" + dir.Path() + "Larkspan.ini\"");
    EXPECT_NE(std::find(lines.begin(), lines.end(), WithDir(kGraphLoads, dir.Path())), lines.end()) << result.out;
    EXPECT_EQ(result.status, 0) << result.out;
}

TEST(CheckConfigBeside, AnIniNamedWithIniThatCannotBeReadIsStatus1)
{
    TempDir dir;
    const ProgramOutput result = RunForOutput(LARKSPAN_BINARY, {"--ini", dir / "none.ini", "--check-config"});
    EXPECT_EQ(TextLines(result.out),
              (std::vector<std::string>{"INI file \"" + dir.Path() + "none.ini\": cannot be read (No such file or directory)",
                                        "1 problem found."}));
    EXPECT_EQ(result.status, 1);
}

}  // namespace
