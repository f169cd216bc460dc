// SPDX-License-Identifier: GPL-2.0-or-later
// examples/save-graphs.sh: each description it is given saved as its graph
// file, a broken one reported without stopping the rest.
#include "tests/support/Examples.h"
#include "tests/support/Process.h"
#include "tests/support/Programs.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestKind.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

using namespace larkspan::test;
using ::testing::HasSubstr;
namespace fs = std::filesystem;

namespace {
TEST_KIND(SaveGraphsScript, system);
TEST(SaveGraphsScript, SavesEachNamedDescriptionAsItsGraphFile)
{
    TempDir dir;
    const std::vector<std::string> names{"iptv-unicast-ts", "network-tuner-http-ts"};
    // env hands the script the tool under test through LARKSPAN_GRAPH. The script's first argument
    // is the directory to save into, the rest are description files; x.desc there becomes x.grf.
    const ProgramOutput run = RunForOutput("/usr/bin/env", {"LARKSPAN_GRAPH=" + GraphToolProgram(),
                                                            kExamples + "/save-graphs.sh", dir.Path(),
                                                            GraphPath(names[0]), GraphPath(names[1])});
    ASSERT_EQ(run.status, 0) << run.err;
    for (const std::string& name : names) {
        std::string shown;
        ASSERT_EQ(RunProgram({GraphToolProgram(), "show", dir / (name + ".grf")}, &shown), 0) << name;
        // The saved graph is read back through the tool's show, which ends the description with a
        // line feed.
        EXPECT_EQ(shown, DescriptionOf(name) + "\n");
    }
}

TEST(SaveGraphsScript, ReportsADescriptionThatDoesNotParseAndGoesOn)
{
    TempDir dir;
    // The comment line is there beside an element that does not exist, so the pipeline line is
    // what fails to parse.
    WriteFile(dir / "broken.desc", "# no such element\nnosuchelementanywhere ! filesink name=dump\n");
    // The broken description comes first: the good one after it is saved only if the script goes
    // on.
    const ProgramOutput run = RunForOutput("/usr/bin/env", {"LARKSPAN_GRAPH=" + GraphToolProgram(),
                                                            kExamples + "/save-graphs.sh", dir.Path(),
                                                            dir / "broken.desc", GraphPath("iptv-unicast-ts")});
    // One failure makes the whole run fail, even though the other graph was saved.
    EXPECT_NE(run.status, 0);
    EXPECT_THAT(run.err, HasSubstr("broken.desc not saved"));
    EXPECT_FALSE(fs::exists(dir / "broken.grf"));
    EXPECT_TRUE(fs::exists(dir / "iptv-unicast-ts.grf"));
}

}  // namespace
