// SPDX-License-Identifier: GPL-2.0-or-later
// scripts/check_layers.py, the check behind PlatformLayers: on small trees of
// platform libraries, what it lets through and each fault it names.
#include "tests/support/TestKind.h"
#include "tests/support/LogLines.h"
#include "tests/support/Process.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <vector>

using namespace larkspan::test;

namespace {

// Each case is a layers text, a few source files and the lines expected back. The one test body
// writes them into a fresh temporary directory, runs the script there with python3, and compares
// its exit status and standard output with the case. An empty list of faults thus asks for both
// status 0 and no output. A new row in the table is enough to add a test.
const std::string kCheck = std::string(LARKSPAN_SCRIPTS_DIR) + "/check_layers.py";

struct LayersCase {
    const char* name;
    // The layers file as platform/CMakeLists.txt writes it: in the order the
    // libraries are made, each with the libraries it links.
    std::string layers;
    // Path under the tree -> the file's text.
    std::map<std::string, std::string> files;
    // What the check prints, line by line; none for a tree that passes.
    std::vector<std::string> faults;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// LayersCase; without it a failure would show the parameter as raw bytes.
void PrintTo(const LayersCase& c, std::ostream* out) { *out << c.name; }

// The line feed lets calls be joined into one file with an include per line, which the line
// numbers in the expected faults count on.
std::string Includes(const std::string& header) { return "#include \"" + header + "\"\n"; }

const LayersCase kCases[] = {
    {"DownwardIncludesPass",
     "low: \nhigh: low\n",
     {{"platform/low/Low.h", "#pragma once\n"},
      {"platform/high/High.cpp", Includes("platform/high/High.h") + Includes("platform/low/Low.h")},
      {"platform/high/High.h", Includes("platform/low/Low.h")}},
     {}},
    {"ALibraryReachedThroughALinkMayBeIncluded",
     "low: \nmid: low\ntop: mid\n",
     {{"platform/low/Low.h", "#pragma once\n"},
      {"platform/mid/Mid.h", Includes("platform/low/Low.h")},
      {"platform/top/Top.cpp", Includes("platform/low/Low.h")}},
     {}},
    {"AnIncludeUpwardIsNamed",
     "low: \nhigh: low\n",
     {{"platform/low/Low.cpp", "// first\n" + Includes("platform/high/High.h")},
      {"platform/high/High.h", "#pragma once\n"}},
     {"platform/low/Low.cpp:2: includes platform/high/High.h, but larkspan_low does not link larkspan_high"}},
    {"AnIncludeOfALowerLibraryNotLinkedIsNamed",
     "low: \nother: \nhigh: low\n",
     {{"platform/other/Other.h", "#pragma once\n"},
      {"platform/high/High.cpp", Includes("platform/other/Other.h")}},
     {"platform/high/High.cpp:1: includes platform/other/Other.h, but larkspan_high does not link larkspan_other"}},
    {"AnIncludeFromAboveThePlatformIsNamed",
     "low: \n",
     {{"platform/low/Low.cpp", Includes("graph/Recording.h")}},
     {"platform/low/Low.cpp:1: includes graph/Recording.h, a layer above the platform"}},
    {"ALinkToALibraryMadeLaterIsNamed",
     "low: high\nhigh: low\n",
     {{"platform/low/Low.cpp", Includes("platform/high/High.h")}, {"platform/high/High.h", "#pragma once\n"}},
     {"larkspan_low links larkspan_high, which is not made before it"}},
    {"AFolderThatIsNoLibraryIsNamed",
     "low: \n",
     {{"platform/low/Low.h", "#pragma once\n"}, {"platform/stray/Stray.h", "#pragma once\n"}},
     {"platform/stray/ is no library of platform/CMakeLists.txt"}},
};

class LayersCheck : public testing::TestWithParam<LayersCase> {};

TEST_KIND(LayersCheck, system);
TEST_P(LayersCheck, PassesADownwardTreeAndNamesEachFault)
{
    const LayersCase& c = GetParam();
    TempDir dir;
    for (const auto& [path, text] : c.files) {
        // A case may put two files in one folder, as DownwardIncludesPass does in platform/high;
        // create_directories accepts a folder that already exists.
        std::filesystem::create_directories(std::filesystem::path(dir / path).parent_path());
        WriteFile(dir / path, text);
    }
    WriteFile(dir / "platform-layers.txt", c.layers);

    const ProgramOutput result = RunForOutput("python3", {kCheck, dir.Path(), dir / "platform-layers.txt"});

    // Python also exits with 1 on an uncaught exception, so status 1 alone doesn't prove a fault
    // was found; the comparison of the output does, and the error text shows the traceback.
    EXPECT_EQ(result.status, c.faults.empty() ? 0 : 1) << result.err;
    // Whole lists are compared, so an extra, missing or reordered line fails too.
    EXPECT_EQ(TextLines(result.out), c.faults);
}

// GoogleTest takes only letters, digits and underscores here, and each name must be unique in the
// suite.
INSTANTIATE_TEST_SUITE_P(Trees, LayersCheck, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<LayersCase>& info) { return std::string(info.param.name); });

}  // namespace
