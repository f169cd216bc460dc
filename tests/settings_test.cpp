// SPDX-License-Identifier: GPL-2.0-or-later
// The Settings as read from Larkspan.ini beside the executable, and the
// completion of the graph file's name. One TfrmMain serves every case: its
// Larkspan.ini is rewritten and the reading repeated, so no test starts a
// server on a fixed port.
#include "app/ConfigCheck.h"
#include "app/Main.h"
#include "app/SettingsTable.h"
#include "tests/support/MainFixture.h"
#include "tests/support/TestKind.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

namespace {

// Drives one shared form through INI texts and file names and compares its members with expected
// values. Most cases go through Read, which resets the Girder members, replaces Larkspan.ini and
// calls ReadSettings; completing the graph's name is a separate step, CompleteFileName, called
// after FileName is set. The form lives from SetUpTestSuite to TearDownTestSuite, so what one test
// leaves in it is seen by the next, and each test must set what it relies on. Two tests differ:
// one builds its own form from an IniFile option, the other passes an altered settings table to
// both the form and CheckConfiguration.
class SettingsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { fixture_ = std::make_unique<larkspan::test::MainFixture>(); }
    static void TearDownTestSuite() { fixture_.reset(); }

    static TfrmMain& Main() { return fixture_->Main(); }
    static std::string Path() { return fixture_->Dir().Path(); }
    static void WriteIni(const std::string& text) { larkspan::test::WriteFile(Path() + "Larkspan.ini", text); }

    // Puts the Girder members back as a new TfrmMain has them, writes the INI
    // file (none at all for nullopt) and reads it.
    static TfrmMain& Read(const std::optional<std::string>& ini)
    {
        // ReadSettings leaves the Girder members other than the host untouched when UseGirder is
        // off, so without this reset a case would see the values of the case before it. Port,
        // FileName and the rest need no reset, because each reading sets them again.
        Main().GirderHost.clear();
        Main().GirderPort = 0;
        Main().GirderPassword.clear();
        Main().GirderPrefix.clear();
        Main().GirderIndividualNumbers = false;
        Main().GirderInterNumberTimeSpacing = 0;
        // The file of the previous case must go, or the nullopt case would read it. The result is
        // ignored because there may be no file yet.
        std::remove((Path() + "Larkspan.ini").c_str());
        if (ini)
            WriteIni(*ini);
        Main().ReadSettings();
        return Main();
    }

    static std::unique_ptr<larkspan::test::MainFixture> fixture_;
};

std::unique_ptr<larkspan::test::MainFixture> SettingsTest::fixture_;

// The defaults describe the form after Read with no INI file. GirderInterNumberTimeSpacing is 0
// here, not the setting's default of 100: with Girder off the key is not read and the 0 put in by
// Read remains.
struct Expected {
    std::int32_t Port = 6969;
    std::string FileName;
    std::int32_t TuningDelay = 0;
    bool UnloadGraphOnStop = false;
    bool UnloadGraphOnSwitch = false;
    std::string GirderHost;
    std::int32_t GirderPort = 0;
    std::string GirderPassword;
    std::string GirderPrefix;
    bool GirderIndividualNumbers = false;
    std::int32_t GirderInterNumberTimeSpacing = 0;
    std::string ExeTunerPath;
};

struct SettingsCase {
    const char* what;
    std::optional<std::string> ini;
    Expected expected;
};

// Starts from the defaults and lets the callable change them in place, so a case names only the
// members that differ. The callable must take Expected by reference, or its changes would be lost.
Expected With(auto change)
{
    Expected e;
    change(e);
    return e;
}

// Mixes the accepted spellings in one file: CRLF line ends, a hexadecimal number, a quoted value,
// and flags written as 1, -1 and 2.
const std::string kFull =
    "[System]\r\nPort=7000\r\n"
    "[Graph]\r\nFileName=graph.grf\r\nTuningDelay=1500\r\nUnloadGraphOnStop=1\r\nUnloadGraphOnSwitch=-1\r\n"
    "[Girder]\r\nUseGirder=1\r\nGirderHost=127.0.0.1\r\nGirderPort=0x4E20\r\nGirderPassword='se cret'\r\n"
    "GirderPrefix=tv.\r\nGirderIndividualNumbers=2\r\nGirderInterNumberTimeSpacing=250\r\n"
    "[ExeTuner]\r\nUseExeTuner=1\r\nExeTunerPath=/opt/tuner/tune --card 1\r\n";

// Has no section line of its own, so it must follow a [Girder] line. Every value differs from what
// Read puts back, so a reading that ignored UseGirder would show up in each member.
const std::string kGirderValues =
    "GirderHost=girder.lan\nGirderPort=1024\nGirderPassword=pw\nGirderPrefix=p\n"
    "GirderIndividualNumbers=1\nGirderInterNumberTimeSpacing=50\n";

TEST_KIND(SettingsTest, unit, threads);
TEST_F(SettingsTest, ReadsTheIniFile)
{
    const SettingsCase cases[] = {
        {"no INI file", std::nullopt, Expected{}},
        {"empty INI file", "", Expected{}},
        {"every key",
         kFull,
         With([](Expected& e) {
             e.Port = 7000;
             e.FileName = "graph.grf";
             e.TuningDelay = 1500;
             e.UnloadGraphOnStop = true;
             // Written as -1: a flag is on for any of the non-zero numbers tried here, not just
             // for 1.
             e.UnloadGraphOnSwitch = true;
             e.GirderHost = "127.0.0.1";
             // Written as 0x4E20, which is 4*4096 + 14*256 + 2*16 = 20000.
             e.GirderPort = 20000;
             // The enclosing single quotes are dropped and the space between them stays.
             e.GirderPassword = "se cret";
             e.GirderPrefix = "tv.";
             e.GirderIndividualNumbers = true;
             e.GirderInterNumberTimeSpacing = 250;
             e.ExeTunerPath = "/opt/tuner/tune --card 1";
         })},
        {"names in other letter case", "[SYSTEM]\nport=$1B58\n[graph]\nFILENAME=g.grf\n",
         With([](Expected& e) {
             // The $ prefix also means hexadecimal: $1B58 is 4096 + 11*256 + 5*16 + 8 = 7000.
             e.Port = 7000;
             e.FileName = "g.grf";
         })},
        {"Port as a word", "[System]\nPort=seven\n", Expected{}},
        {"Port empty", "[System]\nPort=\n", Expected{}},
        {"Port with trailing text", "[System]\nPort=7000abc\n", Expected{}},
        {"UseGirder as a word: the rest is not read", "[Girder]\nUseGirder=true\n" + kGirderValues, Expected{}},
        {"UseGirder 0: the rest is not read", "[Girder]\nUseGirder=0\n" + kGirderValues, Expected{}},
        {"UseGirder -1", "[Girder]\nUseGirder=-1\n" + kGirderValues,
         With([](Expected& e) {
             e.GirderHost = "girder.lan";
             e.GirderPort = 1024;
             e.GirderPassword = "pw";
             e.GirderPrefix = "p";
             e.GirderIndividualNumbers = true;
             e.GirderInterNumberTimeSpacing = 50;
         })},
        {"UseGirder 2 with no other Girder key: their defaults, spacing 100", "[Girder]\nUseGirder=2\n",
         With([](Expected& e) { e.GirderInterNumberTimeSpacing = 100; })},
        {"UseGirder with an empty GirderHost", "[Girder]\nUseGirder=1\nGirderHost=\nGirderPort=1024\n",
         With([](Expected& e) {
             // UseGirder alone decides whether the section is read: an empty host does not stop
             // the port from being taken, and the absent spacing key gives its default of 100.
             e.GirderPort = 1024;
             e.GirderInterNumberTimeSpacing = 100;
         })},
        {"UseExeTuner 0", "[ExeTuner]\nUseExeTuner=0\nExeTunerPath=/bin/tune\n", Expected{}},
        {"UseExeTuner yes (a word)", "[ExeTuner]\nUseExeTuner=yes\nExeTunerPath=/bin/tune\n", Expected{}},
        {"UseExeTuner without a path", "[ExeTuner]\nUseExeTuner=1\n", Expected{}},
    };
    // The order matters for what is proved: Port is 7000 after the case with every key, and the
    // later case with Port=seven expects 6969, so an unusable number must bring back the default
    // and not keep the old value.
    for (const SettingsCase& c : cases) {
        SCOPED_TRACE(c.what);
        const TfrmMain& m = Read(c.ini);
        const Expected& e = c.expected;
        EXPECT_EQ(m.Port, e.Port);
        EXPECT_EQ(m.FileName, e.FileName);
        EXPECT_EQ(m.TuningDelay, e.TuningDelay);
        EXPECT_EQ(m.UnloadGraphOnStop, e.UnloadGraphOnStop);
        EXPECT_EQ(m.UnloadGraphOnSwitch, e.UnloadGraphOnSwitch);
        EXPECT_EQ(m.GirderHost, e.GirderHost);
        EXPECT_EQ(m.GirderPort, e.GirderPort);
        EXPECT_EQ(m.GirderPassword, e.GirderPassword);
        EXPECT_EQ(m.GirderPrefix, e.GirderPrefix);
        EXPECT_EQ(m.GirderIndividualNumbers, e.GirderIndividualNumbers);
        EXPECT_EQ(m.GirderInterNumberTimeSpacing, e.GirderInterNumberTimeSpacing);
        EXPECT_EQ(m.ExeTunerPath, e.ExeTunerPath);
    }
}

TEST_F(SettingsTest, WithoutGirderOnlyTheHostIsCleared)
{
    // Set by hand and followed by ReadSettings directly, since Read would wipe these values first.
    // They all differ from those in kGirderValues, so a kept member can be told from one that was
    // read.
    Main().GirderHost = "stale";
    Main().GirderPort = 77;
    Main().GirderPassword = "kept";
    Main().GirderPrefix = "kept.";
    Main().GirderIndividualNumbers = true;
    Main().GirderInterNumberTimeSpacing = 5;
    WriteIni("[Girder]\nUseGirder=0\n" + kGirderValues);
    Main().ReadSettings();
    EXPECT_EQ(Main().GirderHost, "");
    EXPECT_EQ(Main().GirderPort, 77);
    EXPECT_EQ(Main().GirderPassword, "kept");
    EXPECT_EQ(Main().GirderPrefix, "kept.");
    EXPECT_TRUE(Main().GirderIndividualNumbers);
    EXPECT_EQ(Main().GirderInterNumberTimeSpacing, 5);
}

// The written name goes into FileName before CompleteFileName runs. A test may use another mark in
// expected, such as "<ini>" for the INI file's directory.
struct FileNameCase {
    std::string written;
    std::string expected;  // "<exe>" stands for the executable's directory
};

TEST_F(SettingsTest, CompletesFileName)
{
    // Control characters and spaces are trimmed at both ends but kept inside; a name with a slash
    // is then left alone, and a blank one becomes empty, not the bare directory. The third case
    // gives its length, 3 + 9 + 3 = 15 bytes, because a plain literal would end at the NUL and
    // lose it.
    const FileNameCase cases[] = {
        {"graph.grf", "<exe>graph.grf"},
        {"  graph.grf \t", "<exe>graph.grf"},
        {std::string("\x01\r\ngraph.grf\x1F\x20\0", 15), "<exe>graph.grf"},
        {"my graph.grf", "<exe>my graph.grf"},
        {"graph\xC3\xA9.grf\xA0", "<exe>graph\xC3\xA9.grf\xA0"},  // bytes above 0x7F stay
        {"C:\\graphs\\tv.grf", "<exe>C:\\graphs\\tv.grf"},          // no directory part here
        {"", ""},
        {"   ", ""},
        {"\t\r\n", ""},
        {"/srv/graphs/tv.grf", "/srv/graphs/tv.grf"},
        {" /srv/graphs/tv.grf ", "/srv/graphs/tv.grf"},
        {"graphs/tv.grf", "graphs/tv.grf"},
        {"./tv.grf", "./tv.grf"},
    };
    for (const FileNameCase& c : cases) {
        SCOPED_TRACE(c.written);
        Main().FileName = c.written;
        Main().CompleteFileName();
        // A copy, as the case is const. The mark is five characters long and Path() ends in a
        // separator, so "<exe>graph.grf" becomes the directory followed directly by graph.grf.
        std::string expected = c.expected;
        if (expected.starts_with("<exe>"))
            expected.replace(0, 5, Path());
        EXPECT_EQ(Main().FileName, expected);
    }
}

TEST_F(SettingsTest, FileNameFromTheIniFileIsCompleted)
{
    // Joins both steps: the quotes go in the reading, and the blanks inside them are gone once the
    // name is completed.
    Read("[Graph]\nFileName = \" graph.grf \"\n");
    Main().CompleteFileName();
    EXPECT_EQ(Main().FileName, Path() + "graph.grf");
}

TEST_KIND(SettingsFromIniOption, unit);
// With --ini, every relative name is found from the INI's directory, which
// need not be the executable's; a relative --ini counts from the working
// directory at start.
TEST(SettingsFromIniOption, CompletesFileNameAgainstTheIniDirectory)
{
    // Declared before the form, so it is destroyed after it and the directory outlasts its user.
    const larkspan::test::TempDir configDir;
    const std::string ini = configDir / "tuner1.ini";
    larkspan::test::WriteFile(ini, "[System]\nPort=0\n[Graph]\nFileName=graphs/tuner1.grf\n");
    const std::string relativeIni = std::filesystem::relative(ini).string();
    // The case proves something only if the option really is a relative path.
    ASSERT_FALSE(relativeIni.starts_with("/"));
    larkspan::test::MainFixture form({}, TProgramOptions{.IniFile = relativeIni});
    EXPECT_EQ(form->IniFile(), ini);
    // No call to CompleteFileName is needed here: constructing the form has already read the file
    // and completed the name.
    EXPECT_EQ(form->FileName, configDir / "graphs/tuner1.grf");

    // Unlike names beside the executable, those with a directory part are also put under the INI's
    // directory. They are joined as written, so "./" and "../" stay in the result; only an
    // absolute name is left alone.
    const FileNameCase cases[] = {
        {"tuner1.grf", "<ini>tuner1.grf"},
        {" graphs/tv.grf\t", "<ini>graphs/tv.grf"},
        {"./tv.grf", "<ini>./tv.grf"},
        {"../shared/tv.grf", "<ini>../shared/tv.grf"},
        {"/srv/graphs/tv.grf", "/srv/graphs/tv.grf"},
        {"   ", ""},
    };
    for (const FileNameCase& c : cases) {
        SCOPED_TRACE(c.written);
        form->FileName = c.written;
        form->CompleteFileName();
        std::string expected = c.expected;
        if (expected.starts_with("<ini>"))
            expected.replace(0, 5, configDir.Path());
        EXPECT_EQ(form->FileName, expected);
    }
}

// The settings table is the one list: a table whose every default differs
// (numbers moved, switches flipped, so the Girder keys are read) gives the
// server those defaults and --print-config prints the same ones.
TEST_F(SettingsTest, ADefaultChangedInTheTableIsSeenByTheServerAndTheCheckAlike)
{
    // A copy, so the shared table keeps its defaults for the other tests.
    std::vector<TSettingRow> table(std::begin(kSettingsTable), std::end(kSettingsTable));
    for (TSettingRow& row : table) {
        if (row.type == TSettingType::Number)
            row.numberDefault += 1017;
        else if (row.type == TSettingType::Flag)
            row.numberDefault = row.numberDefault == 0 ? 1 : 0;
    }
    // An empty file makes every value come from the table; keys left by an earlier test would hide
    // the changed defaults.
    WriteIni("");
    Main().ApplySettings(ReadSettingValues(TIniFile(Path() + "Larkspan.ini"), table));
    const TfrmMain& m = Main();

    std::ostringstream printed;
    TProgramOptions options;
    options.PrintConfig = true;
    // Gets the same directory and the same altered table as the form, so both work from equal
    // input; 0 is its result for a configuration it accepts.
    EXPECT_EQ(CheckConfiguration(options, Path(), printed, table), 0);

    // Builds the whole printed line, for example "[System] Port = 7986  (default, no such key)",
    // so a right number with a wrong origin also fails.
    const auto line = [](const char* section, const char* key, std::int64_t value) {
        return std::string("[") + section + "] " + key + " = " + std::to_string(value) + "  (default, no such key)\n";
    };
    const std::string text = printed.str();
    // The server column copies the form's members, so it must be filled after ApplySettings; flags
    // become 0 or 1. The table column is worked out by hand: 6969 + 1017 = 7986 for Port, and 0
    // for ResumeAfterSourceError, whose default is on.
    const struct {
        const char* section;
        const char* key;
        std::int64_t server;
        std::int64_t table;
    } seen[] = {
        {"System", "Port", m.Port, 6969 + 1017},
        {"Graph", "TuningDelay", m.TuningDelay, 1017},
        {"Graph", "UnloadGraphOnStop", m.UnloadGraphOnStop, 1},
        {"Graph", "ResumeAfterSourceError", m.ResumeAfterSourceError, 0},
        {"Graph", "ResumeMaxGapSeconds", m.ResumeMaxGapSeconds, 1017},
        {"Girder", "GirderPort", m.GirderPort, 1017},
        {"Girder", "GirderIndividualNumbers", m.GirderIndividualNumbers, 1},
        {"Girder", "GirderInterNumberTimeSpacing", m.GirderInterNumberTimeSpacing, 100 + 1017},
    };
    // Form and printout are each held against the same number, so they cannot pass by agreeing on
    // a wrong one.
    for (const auto& s : seen) {
        SCOPED_TRACE(s.key);
        EXPECT_EQ(s.server, s.table);
        EXPECT_NE(text.find(line(s.section, s.key, s.table)), std::string::npos) << text;
    }
}

}  // namespace
