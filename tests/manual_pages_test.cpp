// SPDX-License-Identifier: GPL-2.0-or-later
// The manual pages against the programs' own --help: every option of
// larkspan and every command of larkspan-graph that --help names has its
// entry in the page, every entry of the page is one --help names, and man
// renders each page without a warning.
#include "tests/support/LogLines.h"
#include "tests/support/Process.h"
#include "tests/support/Programs.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestKind.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

using namespace larkspan::test;

namespace {

const std::string kManDir = LARKSPAN_EXAMPLES_DIR "/../packaging/man/";

// A name as the page writes it, each "\-" as "-".
std::string Unroff(std::string text)
{
    for (std::size_t at = text.find("\\-"); at != std::string::npos; at = text.find("\\-", at))
        text.erase(at, 1);
    return text;
}

// The names that the page's section gives an entry of their own: the
// first word of the line after each ".TP".
std::set<std::string> PageEntries(const std::string& page, const std::string& section)
{
    std::set<std::string> names;
    const std::vector<std::string> lines = TextLines(ReadFile(page));
    bool inSection = false;
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
        if (lines[i].starts_with(".SH "))
            inSection = lines[i] == ".SH " + section;
        if (!inSection || lines[i] != ".TP")
            continue;
        std::smatch m;
        if (std::regex_search(lines[i + 1], m, std::regex(R"(^\.BI? +([^ ]+))")))
            names.insert(Unroff(m[1].str()));
    }
    return names;
}

TEST_KIND(ManualPages, system);
TEST(ManualPages, TheServerPageHasAnEntryForEachOptionOfItsHelpAndNoOther)
{
    const ProgramOutput help = RunForOutput(LarkspanProgram(), {"--help"});
    ASSERT_EQ(help.status, 0);
    std::set<std::string> options;
    for (const std::string& line : TextLines(help.out)) {
        std::smatch m;
        if (std::regex_search(line, m, std::regex(R"(^  (--?[a-z-]*))")))
            options.insert(m[1].str());
    }
    ASSERT_TRUE(options.contains("--check-config")) << help.out;
    EXPECT_EQ(PageEntries(kManDir + "larkspan.1", "OPTIONS"), options);
}

TEST(ManualPages, TheToolPageHasAnEntryForEachCommandOfItsHelpAndNoOther)
{
    const ProgramOutput help = RunGraphTool({"--help"});
    ASSERT_EQ(help.status, 0);
    std::set<std::string> commands{"--help"};
    bool inCommands = false;
    for (const std::string& line : TextLines(help.out)) {
        if (line == "Commands:")
            inCommands = true;
        else if (line.empty() && commands.size() > 1)
            inCommands = false;
        std::smatch m;
        if (inCommands && std::regex_search(line, m, std::regex(R"(^  ([a-z]+)( |$))")))
            commands.insert(m[1].str());
    }
    ASSERT_TRUE(commands.contains("try")) << help.out;
    EXPECT_EQ(PageEntries(kManDir + "larkspan-graph.1", "COMMANDS"), commands);
}

TEST(ManualPages, ManRendersEachPageWithoutAWarning)
{
    if (RunProgram({"sh", "-c", "command -v man >/dev/null"}) != 0)
        GTEST_SKIP() << "no man on this machine (scripts/deps.sh installs it)";
    for (const char* page : {"larkspan.1", "larkspan-graph.1"}) {
        SCOPED_TRACE(page);
        std::string out;
        std::string err;
        EXPECT_EQ(RunProgram({"env", "MANWIDTH=80", "man", "--warnings", "-l", kManDir + page}, &out, &err), 0);
        EXPECT_EQ(err, "");
        EXPECT_TRUE(Has(out, "NAME")) << out;
    }
}

}  // namespace
