// SPDX-License-Identifier: GPL-2.0-or-later
// IdTCPServer1Execute inside the program (an in-process TfrmMain listening on
// an ephemeral port): what START and SWITCH store, the verbose line, the
// activity stamp, and which errors cost a reply or the connection.
#include "platform/net/SocketError.h"
#include "platform/os/MainThread.h"
#include "tests/support/FakeGirderServer.h"
#include "tests/support/MainFixture.h"
#include "tests/support/TestKind.h"
#include "tests/support/Waiting.h"
#include "tests/support/WhileServing.h"

#include <gtest/gtest.h>

#include <cctype>
#include <deque>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>

using namespace larkspan::test;

namespace {

// One command from a client thread while the main thread turns its event
// loop, which the hand-overs need.
std::string CommandWhileServing(MainFixture& f, const std::string& line)
{
    std::string reply;
    WhileServing([&] {
        Client client(f->IdTCPServer1.BoundPort());
        reply = client.Command(line);
    });
    return reply;
}

// Sends lines followed by an over-long line and waits for the log line that
// closing that connection adds: every line before it has then been handled.
void SendThenOverflow(MainFixture& f, const std::string& lines)
{
    const std::size_t before = f.NewLogLines().size();
    WhileServing([&] {
        Client client(f->IdTCPServer1.BoundPort());
        client.Send(lines + std::string(kMaxLineBytes + 1, 'x'));
        client.WaitClosed();
    });
    ASSERT_TRUE(ProcessEventsUntil(
        [&] {
            const auto lines = f.NewLogLines();
            return lines.size() > before && lines.back().starts_with("Closed the connection from 127.0.0.1:");
        },
        10s));
}

// "text HH:MM:SS": the tests run in the C locale, whose long time format
// is the 24-hour one.
bool IsVerboseLine(const std::string& line, const std::string& text)
{
    if (line.size() != text.size() + 9 || !line.starts_with(text + " "))
        return false;
    const std::string time = line.substr(text.size() + 1);
    for (std::size_t i = 0; i < time.size(); ++i)
        if (i % 3 == 2 ? time[i] != ':' : !std::isdigit(static_cast<unsigned char>(time[i])))
            return false;
    return true;
}

struct StoreCase {
    std::string line;
    std::string channel;
    std::string file;
};

TEST_KIND(CommandHandler, unit, threads);
TEST(CommandHandler, StartAndSwitchStoreChannelAndFile)
{
    MainFixture f;
    const StoreCase cases[] = {
        {"START |5|x|C:\\rec.mpg|y|", "5", "C:\\rec.mpg"},
        {"START | 5 |x| my rec.mpg |y|", " 5 ", " my rec.mpg "},
        {"START |5|x|C:\\rec.mpg", "5", ""},
        {"START", "", ""},
        {"START now", "", ""},
        {"SWITCH 7|a.mpg", "7", "a.mpg"},
        {"SWITCH \t 7 \t|  a.mpg ", "7", "a.mpg"},
        {"SWITCH 7|a|b.mpg", "7", "a|b.mpg"},
        {"SWITCH 7", "7", ""},
        {"SWITCH", "", ""},
        {"SWITCHED 7|f", "ED 7", "f"},
    };
    for (const auto& c : cases) {
        f->CurrentChannel = "old";
        f->CurrentFile = "old";
        EXPECT_EQ(CommandWhileServing(f, c.line), "OK") << c.line;
        EXPECT_EQ(f->CurrentChannel, c.channel) << c.line;
        EXPECT_EQ(f->CurrentFile, c.file) << c.line;
    }
}

TEST(CommandHandler, SizeQueriesMeasureTheStoredFileInFull)
{
    MainFixture f;
    const std::string big = f.Dir() / "big.ts";
    const std::string empty = f.Dir() / "empty.ts";
    WriteFile(empty, "");
    WriteFile(big, "");
    ASSERT_EQ(::truncate(big.c_str(), 5368709120), 0);  // sparse: 5 GiB

    const std::pair<std::string, std::string> exchanges[] = {
        {"SWITCH 1|" + big, "OK"},
        {"GET_SIZE", "5368709120"},
        {"GET_FILE_SIZE", "5368709120"},
        {"GET_FILE_SIZE " + empty, "5368709120"},  // the named file is not the one measured
        {"SWITCH 1|" + empty, "OK"},
        {"GET_FILE_SIZEx", "200"},
        {"SWITCH 1|" + f.Dir() / "missing.ts", "OK"},
        {"GET_SIZE", "200"},
    };
    for (const auto& [line, reply] : exchanges)
        EXPECT_EQ(CommandWhileServing(f, line), reply) << line;
}

TEST(CommandHandler, ANoopFromAnotherClientWaitsForAStartThatIsTuning)
{
    TempDir scratch;
    const std::string tuner = scratch / "tuner.sh";
    WriteFile(tuner, "#!/bin/sh\ntouch '" + scratch / "started" + "'\nsleep 1\ntouch '" + scratch / "done" + "'\n");
    ASSERT_EQ(::chmod(tuner.c_str(), 0755), 0);
    MainFixture f("[ExeTuner]\nUseExeTuner=1\nExeTunerPath=" + tuner + "\n");

    bool doneBeforeNoop = false;
    std::string startReply;
    WhileServing([&] {
        Client starter(f->IdTCPServer1.BoundPort());
        Client other(f->IdTCPServer1.BoundPort());
        starter.Send("START |5|x|" + scratch / "rec.ts" + "|y|\n");
        WaitUntil([&] { return ::access((scratch / "started").c_str(), F_OK) == 0; }, 10s, 5ms);
        if (other.Command("NOOP") == "OK")
            doneBeforeNoop = ::access((scratch / "done").c_str(), F_OK) == 0;
        startReply = starter.ReadLine();
    });
    EXPECT_TRUE(doneBeforeNoop);
    EXPECT_EQ(startReply, "OK");
}

TEST(CommandHandler, AGirderLinkResetDuringStartClosesTheSchedulersConnection)
{
    TGirderScript script;
    script.hangUpAfterLines = 3;  // greeting, answer and the first digit, then gone
    TFakeGirderServer girder(script);
    MainFixture f("[Girder]\nUseGirder=1\nGirderHost=127.0.0.1\nGirderPort=" + std::to_string(girder.Port()) +
                  "\nGirderPassword=pw\nGirderIndividualNumbers=1\nGirderInterNumberTimeSpacing=300\n");
    std::string received;
    bool closed = false;
    WhileServing([&] {
        Client client(f->IdTCPServer1.BoundPort());
        // The second digit reaches a closed peer, which answers with a reset;
        // writing the closing command fails.
        client.Send("START |12|x|rec.ts|y|\n");
        closed = client.WaitClosed();
        received = client.ReadAvailable(0ms);
    });
    EXPECT_TRUE(closed);
    EXPECT_EQ(received, "");
    EXPECT_EQ(CommandWhileServing(f, "NOOP"), "OK");
}

TEST(CommandHandler, VerboseLineIsTheCommandTextAndTheTimeWhileShowDebugInfoIsChecked)
{
    MainFixture f;
    EXPECT_EQ(CommandWhileServing(f, " \tNOOP \r"), "OK");
    EXPECT_TRUE(f.NewLogLines().empty());

    f.SetVerbose(true);
    EXPECT_EQ(CommandWhileServing(f, " \tNOOP \r"), "OK");
    auto lines = f.NewLogLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(IsVerboseLine(lines[0], "NOOP")) << lines[0];

    // Empty and control-only lines log nothing; an unknown line is logged trimmed.
    SendThenOverflow(f, "\n\r\n\x01\x02\t\r\n  hello there \t\n");
    lines = f.NewLogLines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(IsVerboseLine(lines[1], "hello there")) << lines[1];

    f.SetVerbose(false);
    EXPECT_EQ(CommandWhileServing(f, "NOOP"), "OK");
    EXPECT_EQ(f.NewLogLines().size(), 3u);
}

// The stamps are checked against clocks the test sets: the monotonic one is
// what the idle watchdog measures silence from (ui/IdleWatchdog.cpp).
TEST(CommandHandler, EveryNonEmptyLineTouchesActivityEmptyOnesDoNot)
{
    using namespace std::chrono_literals;
    MainFixture f;
    f->IdleClock = [] { return TDateTime(2.0); };
    f->MonotonicClock = [] { return std::chrono::milliseconds(123456789); };
    const auto untouched = [&] {
        f->LastActivity = 1.0;
        f->LastActivityMonotonic = 1ms;
    };
    untouched();
    SendThenOverflow(f, "\n\r\n\r\r\n\x01\x1f\t \n");
    EXPECT_EQ(f->LastActivityMonotonic, 1ms);
    EXPECT_EQ(f->LastActivity, 1.0);

    SendThenOverflow(f, "noop\n");
    EXPECT_EQ(f->LastActivityMonotonic, 123456789ms);
    EXPECT_EQ(f->LastActivity, 2.0);

    untouched();
    EXPECT_EQ(CommandWhileServing(f, "VERSION"), "2.1");
    EXPECT_EQ(f->LastActivityMonotonic, 123456789ms);
    EXPECT_EQ(f->LastActivity, 2.0);
}

TEST(CommandHandler, APartialLineFromAClosingClientTakesNoAction)
{
    MainFixture f;
    f.SetVerbose(true);
    f->CurrentChannel = "old";
    WhileServing([&] {
        Client client(f->IdTCPServer1.BoundPort());
        client.Send("SWITCH 9|new.mpg");
    });
    EXPECT_EQ(CommandWhileServing(f, "NOOP"), "OK");
    EXPECT_EQ(f->CurrentChannel, "old");
    const auto lines = f.NewLogLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("NOOP "));
}

TEST(CommandHandler, AHandOverThatCannotRunEndsTheConnectionWithoutReply)
{
    MainFixture f;
    MainThread::Shutdown();
    std::string received;
    bool closed = false;
    WhileServing([&] {
        Client client(f->IdTCPServer1.BoundPort());
        client.Send("NOOP\n");
        closed = client.WaitClosed();
        received = client.ReadAvailable(0ms);
    });
    EXPECT_TRUE(closed);
    EXPECT_EQ(received, "");
    MainThread::Install();
}

// A connection whose socket fails as scripted: the sorting of socket errors
// cannot be provoked on loopback at will.
class ScriptedContext : public TIdContext {
public:
    std::deque<std::function<std::string()>> reads;
    std::function<void()> onWrite;
    std::vector<std::string> written;
    bool disconnected = false;

    std::string ReadLn() override
    {
        auto next = std::move(reads.front());
        reads.pop_front();
        return next();
    }
    void WriteLn(std::string_view text) override
    {
        if (onWrite)
            onWrite();
        written.emplace_back(text);
    }
    std::string PeerName() const override { return "127.0.0.1:1"; }
    bool Connected() const override { return !disconnected; }
    void Disconnect() override { disconnected = true; }
};

struct SocketErrorCase {
    int code;
    bool closes;
};

TEST(CommandHandler, AbortedOrResetClosesTheConnectionOtherSocketErrorsCostOnlyTheReply)
{
    MainFixture f;
    const SocketErrorCase cases[] = {
        {WSAECONNABORTED, true},
        {WSAECONNRESET, true},
        {110, false},  // timed out
        {113, false},  // no route to host
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        // Raised while reading the line.
        ScriptedContext reading;
        reading.reads.push_back([&]() -> std::string { throw ESocketError(c.code, "recv"); });
        EXPECT_NO_THROW(f->IdTCPServer1Execute(reading));
        EXPECT_EQ(reading.disconnected, c.closes);

        // Raised while writing the reply: the next line is still read when
        // the connection stays open.
        ScriptedContext writing;
        writing.reads.push_back([] { return "NOOP"; });
        writing.onWrite = [&] { throw ESocketError(c.code, "send"); };
        EXPECT_NO_THROW(f->IdTCPServer1Execute(writing));
        EXPECT_EQ(writing.disconnected, c.closes);
        EXPECT_TRUE(writing.written.empty());
    }
}

TEST(CommandHandler, OtherErrorsLeaveTheHandlerAndSoEndTheConnection)
{
    MainFixture f;
    ScriptedContext context;
    context.reads.push_back([]() -> std::string { throw EConnClosedGracefully(); });
    EXPECT_THROW(f->IdTCPServer1Execute(context), EConnClosedGracefully);
    context.reads.push_back([]() -> std::string { throw std::runtime_error("anything"); });
    EXPECT_THROW(f->IdTCPServer1Execute(context), std::runtime_error);
    EXPECT_TRUE(context.written.empty());
}

}  // namespace
