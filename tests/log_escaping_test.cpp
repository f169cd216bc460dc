// Outside bytes in the log: LogText's escaping as a table, the DebugLog's
// lines (the program's own CR LF kept, everything else escaped), and the
// real server with --verbose fed hostile lines: every log line stays one
// line, with no byte that could drive a terminal.
#include "platform/log/DebugLog.h"
#include "platform/log/LogText.h"
#include "tests/support/ServerProcess.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace larkspan::test;

namespace {

struct EscapeCase {
    const char* name;
    std::string in;
    std::string out;
};

const EscapeCase kEscapes[] = {
    {"PlainAscii", "START 1|5|x|/rec/a.ts|y|", "START 1|5|x|/rec/a.ts|y|"},
    {"CarriageReturn", "D/cr\rFAKE 00:00:00 forged.ts", "D/cr\\x0DFAKE 00:00:00 forged.ts"},
    {"LineFeed", "one\ntwo", "one\\x0Atwo"},
    {"CrLf", "one\r\ntwo", "one\\x0D\\x0Atwo"},
    {"Nul", std::string("show.ts\0.part", 13), "show.ts\\x00.part"},
    {"EscapeSequence", "\x1b[2Jcleared", "\\x1B[2Jcleared"},
    {"Delete", "a\x7f" "b", "a\\x7Fb"},
    {"TabAndBell", "a\tb\a", "a\\x09b\\x07"},
    {"ValidUtf8", "Caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\xba", "Caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\xba"},
    {"Latin1Byte", "Caf\xe9.ts", "Caf\\xE9.ts"},
    {"StrayContinuation", "a\x80" "b", "a\\x80b"},
    {"CutSequence", "a\xe2\x82", "a\\xE2\\x82"},
    {"Overlong", "\xc0\xaf", "\\xC0\\xAF"},
    {"Surrogate", "\xed\xa0\x80", "\\xED\\xA0\\x80"},
    {"PastUnicode", "\xf4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},
    {"C1Csi", "a\xc2\x9b" "2J", "a\\xC2\\x9B2J"},
    {"LineSeparator", "a\xe2\x80\xa8" "b", "a\\xE2\\x80\\xA8b"},
    {"ParagraphSeparator", "a\xe2\x80\xa9" "b", "a\\xE2\\x80\\xA9b"},
    {"BackslashStays", "C:\\rec\\x41.ts", "C:\\rec\\x41.ts"},
};

class LogTextEscapes : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(LogTextEscapes, WhatCouldMakeALineOrDriveATerminal)
{
    EXPECT_EQ(LogText(GetParam().in), GetParam().out);
}

INSTANTIATE_TEST_SUITE_P(Bytes, LogTextEscapes, ::testing::ValuesIn(kEscapes),
                         [](const auto& info) { return std::string(info.param.name); });

// No byte of the text can start a line or a terminal sequence.
bool Inert(const std::string& text)
{
    return std::none_of(text.begin(), text.end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return b < 0x20 || b == 0x7F;
    });
}

TEST(DebugLogLines, KeepTheProgramsCrLfAndEscapeEveryOtherControlByte)
{
    const std::uint64_t mark = DebugLog.Count();
    DebugLog.Add("tuner failed: \r\nthe reason");
    DebugLog.Add("Pipeline error from dump: Could not open file \"/rec/a\rFAKE\x1b[2J\" for writing.");
    DebugLog.Add(std::string("raw\0nul\nlf", 10));
    const std::vector<std::string> lines = DebugLog.LinesSince(mark);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "tuner failed: \r\nthe reason");
    EXPECT_EQ(lines[1], "Pipeline error from dump: Could not open file \"/rec/a\\x0DFAKE\\x1B[2J\" for writing.");
    EXPECT_EQ(lines[2], "raw\\x00nul\\x0Alf");
}

struct HostileLine {
    const char* name;
    std::string sent;    // the command text, without its LF
    std::string logged;  // the verbose line's text, before the time
};

// The framer ends a line at LF, so LF never reaches a field; a lone CR does.
const HostileLine kHostileLines[] = {
    {"ForgedLine", "HELLO 1|5|x|D/cr\rFAKE 00:00:00 forged.ts|y|", "HELLO 1|5|x|D/cr\\x0DFAKE 00:00:00 forged.ts|y|"},
    {"ClearScreen", "HELLO \x1b[2J\x1b[H", "HELLO \\x1B[2J\\x1B[H"},
    {"Nul", std::string("HELLO a\0b", 9), "HELLO a\\x00b"},
    {"Delete", "HELLO a\x7f" "b", "HELLO a\\x7Fb"},
    {"NotUtf8", "HELLO Caf\xe9 \xff\xfe", "HELLO Caf\\xE9 \\xFF\\xFE"},
    {"Utf8", "HELLO Caf\xc3\xa9", "HELLO Caf\xc3\xa9"},
    {"C1", "HELLO \xc2\x9b" "2J", "HELLO \\xC2\\x9B2J"},
    {"NulInStart", std::string("START 1|5|x|D/show.ts\0.part|y|", 30), "START 1|5|x|D/show.ts\\x00.part|y|"},
};

TEST(VerboseLog, EveryHostileLineIsLoggedAsOneEscapedLine)
{
    ServerProcess server(ServerStart{.arguments = {"--verbose"}});
    Client client(server.Port());
    // A line that is no command gets no reply: a NOOP after it does.
    for (const HostileLine& c : kHostileLines)
        EXPECT_EQ(client.Command(c.sent.starts_with("START") ? c.sent : c.sent + "\nNOOP"), "OK") << c.name;
    ASSERT_TRUE(server.WaitForLog("START refused: the file name holds a NUL byte"));
    const std::string log = server.Log();

    std::vector<std::string> lines;
    for (std::size_t from = 0, end; (end = log.find('\n', from)) != std::string::npos; from = end + 1)
        lines.push_back(log.substr(from, end - from));
    for (const std::string& line : lines)
        EXPECT_TRUE(Inert(line)) << LogText(line);
    for (const HostileLine& c : kHostileLines) {
        const bool found = std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
            return line.starts_with(c.logged + " ") && line.size() == c.logged.size() + 9;
        });
        EXPECT_TRUE(found) << c.name << "\n" << log;
    }
}

}  // namespace
