// SPDX-License-Identifier: GPL-2.0-or-later
// The protocol's text rules: trimming, START fields, the SWITCH split, the
// size reply.
#include "server/CommandParsing.h"

#include "tests/support/TestKind.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

// Runs the functions that take protocol text apart and format a size reply over tables of inputs
// and expected results. The START parser and the field splitter return their results through
// reference arguments, so their tests fill those with marker text first and can tell a cleared
// field from one left alone. Assertions stream the input of the row, so a failure names its case.
// No state passes between the tests.
struct TrimCase {
    std::string text;
    std::string expected;
};

TEST_KIND(CommandParsing, unit);
TEST(CommandParsing, TrimRemovesBlanksAndControlBytesOnlyAtTheEnds)
{
    // The row that begins with a NUL needs its explicit length: built from the bare literal, the
    // string would end at that byte and be empty. The 0x80 and 0xff row also catches a comparison
    // on signed char, where both bytes are negative and would count as below 0x20.
    const TrimCase cases[] = {
        {"NOOP", "NOOP"},
        {" \t NOOP \t\r", "NOOP"},
        {std::string("\0\x01NOOP\x1f\x20", 7), "NOOP"},
        {"NO OP", "NO OP"},
        {"", ""},
        {" \t\r\x7f", "\x7f"},  // DEL is above 0x20
        {"\x80NOOP\xff", "\x80NOOP\xff"},
        {std::string(" \x01\x02 ", 4), ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TrimText(c.text), c.expected) << '"' << c.text << '"';
}

struct StartCase {
    std::string line;
    TSTartRec expected;
};

TEST(CommandParsing, StartFieldsAreTheBarTerminatedPartsAfterTheWord)
{
    // Field 1 begins straight after the five letters START, so "START |5|" gives " " first and "5"
    // second, and "STARTED|" gives "ED".
    const StartCase cases[] = {
        {"START |5|x|C:\\rec.mpg|y|", {" ", "5", "x", "C:\\rec.mpg", "y"}},
        // Field 5 needs its closing bar too.
        {"START |5|x|C:\\rec.mpg|y", {" ", "5", "x", "C:\\rec.mpg", ""}},
        // A file name without a bar behind it is empty, and so is all after it.
        {"START |5|x|C:\\rec.mpg", {" ", "5", "x", "", ""}},
        {"START |5", {" ", "", "", "", ""}},
        {"START", {"", "", "", "", ""}},
        {"START now", {"", "", "", "", ""}},
        {"START| 5 |x| a b.mpg |y|", {"", " 5 ", "x", " a b.mpg ", "y"}},
        {"START||||||", {"", "", "", "", ""}},
        // Bars after the fifth are left over.
        {"START1|2|3|4|5|6|7|", {"1", "2", "3", "4", "5"}},
        {"STARTED|a|b|c|d|", {"ED", "a", "b", "c", "d"}},
    };
    for (const auto& c : cases) {
        // "START |5" closes just one field, so the other four must come back empty; a leftover
        // "old" means the parser skipped them.
        TSTartRec record{"old", "old", "old", "old", "old"};
        ParseStartCommand(c.line, record);
        EXPECT_EQ(record.Field1, c.expected.Field1) << c.line;
        EXPECT_EQ(record.Field2, c.expected.Field2) << c.line;
        EXPECT_EQ(record.Field3, c.expected.Field3) << c.line;
        EXPECT_EQ(record.Field4, c.expected.Field4) << c.line;
        EXPECT_EQ(record.Field5, c.expected.Field5) << c.line;
    }
}

TEST(CommandParsing, StartLeavesTheRecordUntouchedForOtherLines)
{
    for (const std::string line : {"STAR", "start |1|2|3|4|", " START|1|2|3|4|5|", ""}) {
        TSTartRec record{"a", "b", "c", "d", "e"};
        ParseStartCommand(line, record);
        EXPECT_EQ(record.Field1 + record.Field2 + record.Field3 + record.Field4 + record.Field5, "abcde") << line;
    }
}

struct CommandSplitCase {
    std::string rest;
    std::string head;
    std::string restAfter;
};

TEST(CommandParsing, SplitFirstFieldCutsAtTheFirstBar)
{
    const CommandSplitCase cases[] = {
        {"7|a.mpg", "7", "a.mpg"},
        {" 7 | a.mpg ", " 7 ", " a.mpg "},
        {"7|a|b.mpg", "7", "a|b.mpg"},
        {"7", "7", ""},
        {"", "", ""},
        {"|", "", ""},
        {"|f", "", "f"},
    };
    for (const auto& c : cases) {
        std::string rest = c.rest;
        // With no bar, as in "7", the whole text moves to head and rest must end up empty.
        std::string head = "old";
        SplitFirstField(rest, head);
        EXPECT_EQ(head, c.head) << c.rest;
        EXPECT_EQ(rest, c.restAfter) << c.rest;
    }
}

TEST(CommandParsing, SizeReplyIsFullDecimalWith200ForZero)
{
    // A size of 0 is answered like a size of 200. 4294967296 is the first value past 32 unsigned
    // bits, so a narrowed size would show as 0 there.
    const std::pair<std::int64_t, std::string> cases[] = {
        {0, "200"},
        {1, "1"},
        {200, "200"},
        {4294967295, "4294967295"},
        {4294967296, "4294967296"},
        {INT64_MAX, "9223372036854775807"},
        {-1, "-1"},
        {INT64_MIN, "-9223372036854775808"},
    };
    for (const auto& [size, reply] : cases)
        EXPECT_EQ(SizeReply(size), reply) << size;
}

}  // namespace
