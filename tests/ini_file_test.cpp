// SPDX-License-Identifier: GPL-2.0-or-later
// The profile reader: each case is the text of a whole file and the value
// that one read of it gives.
#include "platform/text/IniFile.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TestKind.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

namespace {

// Each test hands a TIniFile the text of a profile and checks what its read methods give back. The
// table tests write every case to a file through Load and build a new reader from it, so no case
// sees the content of another. The remaining tests cover paths that give no profile, a file that
// changes after its reader was made, and the line numbers and entries of a text parsed without any
// file.
class IniFileTest : public ::testing::Test {
protected:
    // Every call overwrites the same test.ini, so a reader returned earlier must not depend on the
    // file any more; FileIsReadOnceWhenMade holds it to that.
    TIniFile Load(const std::string& text) const
    {
        larkspan::test::WriteFile(dir_ / "test.ini", text);
        return TIniFile(dir_ / "test.ini");
    }

    // GoogleTest builds a new fixture for each test, so tests do not share this directory, while
    // the cases inside one test do.
    larkspan::test::TempDir dir_;
};

struct StringCase {
    const char* what;
    std::string text;
    std::string expected;  // read from [System] Key with default "dflt"
};

TEST_KIND(IniFileTest, unit);
TEST_F(IniFileTest, ReadsStrings)
{
    const std::string a3000(3000, 'a');
    // With its two quotes this value is 2102 characters long. Cut before unquoting, it would lose
    // the closing quote and come out as one quote and 2046 letters; unquoted first, it gives 2047
    // letters.
    const std::string b2100(2100, 'b');
    // No text contains dflt, so that result can only mean the key was not found, and an empty
    // result means it was found with an empty value. The first section that matches ends the
    // search, even when the key stands only in a later section of the same name.
    const StringCase cases[] = {
        {"plain value", "[System]\nKey=value\n", "value"},
        {"blanks and tabs around value and key trimmed", "[System]\n  Key \t=  \t value with  inner blanks \t \n",
         "value with  inner blanks"},
        {"blanks around the section line", "  [System]  \nKey=v\n", "v"},
        {"section and key names ignore case", "[sYsTeM]\nkEY=v\n", "v"},
        {"first '=' splits", "[System]\nKey=a=b\n", "a=b"},
        {"empty value is empty, not the default", "[System]\nKey=\n", ""},
        {"double quotes removed", "[System]\nKey=\"  quoted  \"\n", "  quoted  "},
        {"single quotes removed", "[System]\nKey='x'\n", "x"},
        {"empty quotes give empty", "[System]\nKey=\"\"\n", ""},
        {"mismatched quotes kept", "[System]\nKey=\"x'\n", "\"x'"},
        {"lone quote kept", "[System]\nKey=\"\n", "\""},
        {"quotes not around the whole value kept", "[System]\nKey=\"a\" b\n", "\"a\" b"},
        {"only one pair removed", "[System]\nKey=''x''\n", "'x'"},
        {"missing key", "[System]\nOther=v\n", "dflt"},
        {"missing section", "[Graph]\nKey=v\n", "dflt"},
        {"key before any section", "Key=v\n[System]\n", "dflt"},
        {"key of the next section", "[System]\n[Graph]\nKey=v\n", "dflt"},
        {"empty file", "", "dflt"},
        {"CR LF line ends", "[System]\r\nKey=v\r\nOther=w\r\n", "v"},
        {"last line without line end", "[System]\nKey=v", "v"},
        {"comment line matches nothing", "[System]\n;Key=commented\nKey=v\n", "v"},
        {"line without '=' matches nothing", "[System]\nKey\nKey=v\n", "v"},
        {"duplicate key: first counts", "[System]\nKey=first\nKey=second\n", "first"},
        {"duplicate section: first counts", "[System]\nKey=first\n[System]\nKey=second\n", "first"},
        {"duplicate section: a later one is not read", "[System]\nOther=1\n[system]\nKey=second\n", "dflt"},
        {"UTF-8 byte order mark skipped", "\xEF\xBB\xBF[System]\nKey=v\n", "v"},
        {"bytes kept as they are", "[System]\nKey=caf\xC3\xA9 \xA0x\n", "caf\xC3\xA9 \xA0x"},
        {"value cut to 2047", "[System]\nKey=" + a3000 + "\n", std::string(2047, 'a')},
        {"value of 2047 kept", "[System]\nKey=" + std::string(2047, 'c') + "\n", std::string(2047, 'c')},
        {"value of 2048 cut", "[System]\nKey=" + std::string(2048, 'c') + "\n", std::string(2047, 'c')},
        {"quoted value unquoted, then cut", "[System]\nKey=\"" + b2100 + "\"\n", std::string(2047, 'b')},
    };
    for (const StringCase& c : cases) {
        SCOPED_TRACE(c.what);
        // EXPECT rather than ASSERT, so that one failing case does not hide the ones after it.
        EXPECT_EQ(Load(c.text).ReadString("System", "Key", "dflt"), c.expected);
    }
}

struct IntegerCase {
    std::string value;  // written as [System] Port=<value>
    // No case writes 6969 as its value, so this result always shows the fallback and not a parsed
    // number.
    std::int32_t expected;  // read with default 6969
};

TEST_F(IniFileTest, ReadsIntegers)
{
    // Hexadecimal $1B58 is 4096 + 2816 + 80 + 8 = 7000. Hexadecimal digits fill the 32 bits as a
    // pattern, so $80000000 gives INT_MIN, while the same amount in decimal, 2147483648, is out of
    // range and gives the default. A sign goes with decimal digits only.
    const IntegerCase cases[] = {
        {"7000", 7000},
        {"+7000", 7000},
        {"-1", -1},
        {"-0", 0},
        {"00000000000000000000007000", 7000},
        {"0x1B58", 7000},
        {"0X1b58", 7000},
        {"$1B58", 7000},
        {"$1b58", 7000},
        {"x1B58", 7000},
        {"X1B58", 7000},
        {"'0x1B58'", 7000},         // unquoted first, then rewritten
        {"\"   7000\"", 7000},      // leading spaces allowed
        {"\"   $1B58\"", 7000},
        {"\"   0x1B58\"", 7000},
        {"2147483647", INT_MAX},
        {"-2147483648", INT_MIN},
        {"2147483648", 6969},
        {"-2147483649", 6969},
        {"99999999999999999999", 6969},
        {"$FFFFFFFF", -1},
        {"0xffffffff", -1},
        {"$80000000", INT_MIN},
        {"$7FFFFFFF", INT_MAX},
        {"$0000000000FFFFFFFF", -1},  // leading zeros do not count
        {"$100000000", 6969},
        {"0x100000000", 6969},
        {"7000abc", 6969},
        {"abc", 6969},
        {"seven", 6969},
        {"", 6969},
        {"\"\"", 6969},
        {"0x", 6969},
        {"$", 6969},
        {"x", 6969},
        {"+", 6969},
        {"-", 6969},
        {"0x$10", 6969},
        {"$12G", 6969},
        {"-$10", 6969},
        {"+0x10", 6969},
        {"\"7000 \"", 6969},        // nothing may follow the digits
        {"\"\t7000\"", 6969},       // only spaces may lead
        {"7 000", 6969},
        {"1.5", 6969},
        {"1e3", 6969},
    };
    for (const IntegerCase& c : cases) {
        SCOPED_TRACE("Port=" + c.value);
        // Blanks next to the '=' or the line end are trimmed by the reader, so cases about spaces
        // inside the value put it in quotes.
        EXPECT_EQ(Load("[System]\nPort=" + c.value + "\n").ReadInteger("System", "Port", 6969), c.expected);
    }
    // A missing key gives the same default as a value that is no number.
    EXPECT_EQ(Load("[System]\n").ReadInteger("System", "Port", 6969), 6969);
}

struct BoolCase {
    std::string value;  // written as [Girder] UseGirder=<value>
    bool defaultValue;
    bool expected;
};

TEST_F(IniFileTest, ReadsBooleansAsNumbers)
{
    // The value is read as an integer and anything but zero is true. Words are no numbers and
    // leave the default, so "true" with default false gives false and "false" with default true
    // gives true. A readable 0 overrides a default of true.
    const BoolCase cases[] = {
        {"1", false, true},
        {"-1", false, true},
        {"2", false, true},
        {"0x10", false, true},
        {"0", false, false},
        {"0", true, false},
        {"$0", true, false},
        {"true", false, false},
        {"TRUE", false, false},
        {"yes", false, false},
        {"false", true, true},
        {"no", true, true},
        {"", true, true},
        {"", false, false},
    };
    for (const BoolCase& c : cases) {
        // The default belongs in the trace because "0" and the empty value each occur with both
        // defaults.
        SCOPED_TRACE("UseGirder=" + c.value + (c.defaultValue ? " default true" : " default false"));
        EXPECT_EQ(Load("[Girder]\nUseGirder=" + c.value + "\n").ReadBool("Girder", "UseGirder", c.defaultValue),
                  c.expected);
    }
}

TEST_F(IniFileTest, MissingOrUnreadableFileGivesDefaults)
{
    // A name that does not exist, the directory itself and an empty path. The constructor must not
    // throw for them, as the reads below need a usable reader.
    for (const std::string& path : {dir_.Path() + "missing.ini", dir_.Path(), std::string()}) {
        SCOPED_TRACE(path);
        const TIniFile ini(path);
        EXPECT_EQ(ini.ReadString("System", "Key", "dflt"), "dflt");
        EXPECT_EQ(ini.ReadInteger("System", "Port", 6969), 6969);
        EXPECT_TRUE(ini.ReadBool("Girder", "UseGirder", true));
        // Asked with both defaults, since a reader with a fixed answer would pass one of the two.
        EXPECT_FALSE(ini.ReadBool("Girder", "UseGirder", false));
    }
}

TEST_F(IniFileTest, FileIsReadOnceWhenMade)
{
    const TIniFile ini = Load("[System]\nPort=1\n");
    // Replaces the file behind the existing reader; one that opened it again for each read would
    // return 2.
    larkspan::test::WriteFile(dir_ / "test.ini", "[System]\nPort=2\n");
    EXPECT_EQ(ini.ReadInteger("System", "Port", 6969), 1);
}

TEST_F(IniFileTest, TellsTheLineOfEachValueAndListsEveryEntryInOrder)
{
    const TIniFile ini = TIniFile::FromText("Stray=1\r\n; comment\n[System]\nport=1\nPort=2\n\n[graph]\nFileName=a\n");

    EXPECT_EQ(ini.LineOf("System", "Port"), 4u);  // the first one, which ReadString takes
    EXPECT_EQ(ini.LineOf("Graph", "FILENAME"), 8u);
    // 0 stands for not found, which no real line can have.
    EXPECT_EQ(ini.LineOf("Graph", "TuningDelay"), 0u);
    // An empty section name does not reach a key that stands before the first section.
    EXPECT_EQ(ini.LineOf("", "Stray"), 0u);
    std::vector<std::string> entries;
    for (const TIniFile::Entry& e : ini.Entries())
        entries.push_back(std::to_string(e.line) + (e.inSection ? " [" + e.section + "] " : " - ") + e.key);
    // A section line is an entry with an empty key. Both ports are listed although reads take only
    // the first, names keep their case as written, and the comment and blank line give no entry.
    EXPECT_EQ(entries, (std::vector<std::string>{"1 - Stray", "3 [System] ", "4 [System] port", "5 [System] Port",
                                                 "7 [graph] ", "8 [graph] FileName"}));
}

}  // namespace
