// SPDX-License-Identifier: GPL-2.0-or-later
// Outside bytes in the log: LogText's escaping as a table, the DebugLog's
// lines (the program's own CR LF kept, everything else escaped), the real
// server with --verbose fed hostile lines, and the real server recording
// from sources named with CR LF, with GStreamer's own log on: every line of
// its standard error stays one line, with no byte that could drive a
// terminal.
#include "platform/log/DebugLog.h"
#include "platform/log/LogText.h"
#include "tests/support/Fifo.h"
#include "tests/support/GraphFile.h"
#include "tests/support/LiveTsSource.h"
#include "tests/support/LogLines.h"
#include "tests/support/MediaFile.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TestKind.h"
#include "tests/support/Waiting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <regex>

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

TEST_KIND(LogTextEscapes, unit);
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

TEST_KIND(DebugLogLines, unit);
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

TEST_KIND(VerboseLog, system);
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

// A graph's element named with CR LF, in sources that fail in the ways
// whose lines quote it: a refused connection, a connection reset while
// recording (souphttpsrc's ERROR line, whose category the program raises),
// a device that never opens (the let-go line); and GStreamer's debug log
// asked for by the user, in colour.
enum class Fault { Refused, Reset, NeverOpens };

struct StderrCase {
    const char* name;
    Fault fault;
    std::vector<std::string> environment;
    std::string awaited;  // a fragment of a line that quotes the name, escaped
    std::string gstreamer;  // the start of a line of GStreamer's log that quotes it, if one must
};

void PrintTo(const StderrCase& c, std::ostream* out)
{
    *out << c.name;
}

const std::string kForgedName = "name=\"a\r\nFORGED\"";

const StderrCase kStderrCases[] = {
    {"RefusedConnection", Fault::Refused, {}, "GstSoupHTTPSrc:a\\x0D\\x0AFORGED", ""},
    {"ResetWhileRecording", Fault::Reset, {}, "GstSoupHTTPSrc:a\\x0D\\x0AFORGED: Got error from libsoup: Error receiving data: ",
     "GStreamer ERROR souphttpsrc /GstPipeline:"},
    {"DeviceNeverOpens",
     Fault::NeverOpens,
     {"LARKSPAN_TEST_PIPELINE_BOUNDS=stateChange=200,drain=200,finish=200"},
     "GstFileSrc:a\\x0D\\x0AFORGED",
     ""},
    {"UsersGstDebugInColour",
     Fault::Refused,
     {"GST_DEBUG=*:2,souphttpsrc:5", "GST_DEBUG_COLOR_MODE=on"},
     "GstSoupHTTPSrc:a\\x0D\\x0AFORGED: ",
     "GStreamer DEBUG souphttpsrc "},
};

class ServerStderr : public ::testing::TestWithParam<StderrCase> {};

TEST_KIND(ServerStderr, system);
TEST_P(ServerStderr, HoldsOnlyEscapedLogLines)
{
    const StderrCase& c = GetParam();
    TempDir dir;
    std::unique_ptr<TLiveTsSource> live;
    std::string description;
    switch (c.fault) {
    case Fault::Refused:
        description = "souphttpsrc location=http://127.0.0.1:" + std::to_string(RefusingPort()) + "/ " + kForgedName;
        break;
    case Fault::Reset:
        live = std::make_unique<TLiveTsSource>();
        description = live->HttpSourceDescription() + " " + kForgedName;
        break;
    case Fault::NeverOpens:
        MakeFifo(dir / "device");
        description = "filesrc location=" + (dir / "device") + " " + kForgedName;
        break;
    }
    SaveGraph(dir / "rec.grf", description + " ! filesink name=dump");
    ServerProcess server(ServerStart{.iniRest = "[Graph]\nFileName=" + (dir / "rec.grf") + "\n",
                                     .environment = c.environment});
    Client client(server.Port());
    ASSERT_EQ(client.Command(Start(dir / "rec.ts"), kCommandBound), "OK");
    if (c.fault == Fault::Reset) {
        ASSERT_TRUE(WaitUntil([&] { return std::stoll(client.Command("GET_SIZE")) >= kTakeBytes; },
                              std::chrono::seconds(30), std::chrono::milliseconds(100)))
            << server.Log();
        live->Reset();
    }
    EXPECT_TRUE(server.WaitForLog(c.awaited, std::chrono::seconds(30))) << LogText(server.Log());
    EXPECT_EQ(client.Command("STOP", kCommandBound), "OK");

    const std::string log = server.Log();
    // GStreamer's own handler starts each line with the time: "0:00:00.012345678 ".
    const std::regex gstreamersOwn("^[0-9]+:[0-9]{2}:[0-9]{2}\\.[0-9]{9} .*");
    bool quoted = c.gstreamer.empty();
    for (const std::string& line : TextLines(log)) {
        EXPECT_TRUE(Inert(line)) << LogText(line);
        EXPECT_FALSE(line.starts_with("FORGED")) << line;
        EXPECT_FALSE(std::regex_match(line, gstreamersOwn)) << LogText(line);
        // The level and the category first, the element by its path.
        quoted = quoted || (line.starts_with(c.gstreamer) && Has(line, c.awaited));
    }
    EXPECT_TRUE(quoted) << c.gstreamer << "\n" << LogText(log);
}

INSTANTIATE_TEST_SUITE_P(Sources, ServerStderr, ::testing::ValuesIn(kStderrCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
