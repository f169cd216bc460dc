// SPDX-License-Identifier: GPL-2.0-or-later
// The command table: which action a command text asks for, its arguments and
// its reply.
#include "server/CommandTable.h"

#include "tests/support/TestKind.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Feeds command texts to DecodeCommand and compares the four parts of the decoded command: action,
// channel, file and reply. Decoding is a pure text step here: no server, tuner or graph is
// involved. A text that is no command gives None with the other parts empty, and is not an error.
struct DecodeCase {
    std::string text;
    TCommandAction action;
    std::string channel;
    std::string file;
    std::string reply;
};

TEST_KIND(CommandTable, unit);
TEST(CommandTable, EachCommandTextGivesItsActionArgumentsAndReply)
{
    using enum TCommandAction;
    // START and SWITCH match as prefixes, so "SWITCHED 7|f" is a SWITCH whose channel is "ED 7".
    // SWITCH trims both parts after cutting at the first bar; START does not trim.
    const DecodeCase cases[] = {
        {"NOOP", Reply, "", "", "OK"},
        {"VERSION", Reply, "", "", "2.1"},
        {"START |5|x|C:\\rec.mpg|y|", StoreAndStart, "5", "C:\\rec.mpg", "OK"},
        {"START", StoreAndStart, "", "", "OK"},
        {"START| 5 |x| a.mpg |", StoreAndStart, " 5 ", " a.mpg ", "OK"},  // START keeps blanks
        {"SWITCH 7 | a.mpg ", StoreAndStart, "7", "a.mpg", "OK"},
        {"SWITCH7|a|b.mpg", StoreAndStart, "7", "a|b.mpg", "OK"},
        {"SWITCHED 7|f", StoreAndStart, "ED 7", "f", "OK"},
        {"SWITCH", StoreAndStart, "", "", "OK"},
        {"GET_SIZE", RecordedSize, "", "", ""},
        {"GET_FILE_SIZE", RecordedSize, "", "", ""},
        {"GET_FILE_SIZE c:\\other.mpg", RecordedSize, "", "", ""},
        {"STOP", Stop, "", "", "OK"},
        // Whole-line commands take nothing after them; case matters.
        {"NOOP x", None, "", "", ""},
        {"VERSIONS", None, "", "", ""},
        {"GET_SIZE x", None, "", "", ""},
        {"STOP now", None, "", "", ""},
        {"noop", None, "", "", ""},
        {"start|1|2|3|4|", None, "", "", ""},
        {"STAR", None, "", "", ""},
        {"GET_FILE_SIZ", None, "", "", ""},
        {"", None, "", "", ""},
    };
    for (const auto& c : cases) {
        const TProtocolCommand command = DecodeCommand(c.text);
        // RecordedSize and None both carry an empty reply, so the action is what tells a size
        // request from an unknown text.
        EXPECT_EQ(command.Action, c.action) << c.text;
        EXPECT_EQ(command.Channel, c.channel) << c.text;
        EXPECT_EQ(command.File, c.file) << c.text;
        EXPECT_EQ(command.Reply, c.reply) << c.text;
    }
}

}  // namespace
