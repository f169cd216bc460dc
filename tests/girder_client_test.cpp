// SPDX-License-Identifier: GPL-2.0-or-later
// The Girder client on the wire, driven the way the recorder drives it:
// through TuneChannel against a fake Girder server on loopback.
#include "platform/net/SocketError.h"
#include "tests/support/FakeGirderServer.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TestKind.h"
#include "tests/support/TuningFixture.h"
#include "tuning/GirderClient.h"
#include "ui/Debug.h"

#include <gtest/gtest.h>


namespace {

using larkspan::test::ProcessEventsUntil;

using namespace std::chrono_literals;

// Compares, byte for byte, what TGirderClient writes with what a Girder server must receive. Tests
// that need a server start one first, because its port is known only then, point the form at it
// with UseGirder and tune. They then process events until the server counts the connection as
// finished, and only after that compare the stream. The expected text is Handshake, then the
// command lines, then a close line if the idle timer ended the connection. Log lines add up within
// a test, so the loops compare with a count taken before each round.
const std::string kGreeting = "pqwccpbptbou\n";

// Adds the two things the socket tests share: a form wired to a client, and the text a handshake
// must produce. form_ is inherited, so each test gets a new one.
class GirderTest : public TTuningFixture {
protected:
    // A Girder client for server, as start-up makes it; the idle close comes
    // quickly unless keepIdleInterval.
    void UseGirder(const std::string& host, int port, const std::string& password, bool keepIdleInterval = false)
    {
        form_->GirderHost = host;
        form_->GirderPort = port;
        form_->GirderPassword = password;
        // GirderLink owns the client. Assigning a new one destroys the old, so a loop that calls
        // this once per case begins each case with a closed client.
        form_->GirderLink = std::make_unique<TGirderClient>(host, port, password);
        // 100 ms replaces the client's own 5000 ms, so that a test which waits for the idle close
        // ends soon.
        if (!keepIdleInterval)
            form_->GirderLink->IdleTimer.setInterval(100);
    }

    // What the client sends before any command, whether or not the server accepts it: the greeting
    // line, then the hash of challenge, colon and password as hex digits. For "1234567890" and
    // "secret" the hashed text is "1234567890:secret", whose digest KnownAnswerOnTheWire spells
    // out.
    static std::string Handshake(const std::string& challenge, const std::string& password)
    {
        // The expected hash comes from the client's own HashHex, so an error in that function
        // would not show here. The fixed digests in KnownAnswerOnTheWire and in the HashHex test
        // cover it.
        return kGreeting + TGirderClient::HashHex(challenge + ":" + password) + "\n";
    }
};

// One configuration with the text it must put on the wire. The test adds the handshake before
// commands and the close line after it, so commands holds only what lies between.
struct WireCase {
    const char* name;
    std::string host;  // empty: 127.0.0.1
    // True sends each digit as a line of its own behind the prefix, then the prefix alone. False
    // sends prefix and channel as one line.
    bool individual;
    std::string prefix;
    std::string channel;
    std::string password;
    std::string challengeBytes;  // as the server sends it
    std::string challenge;       // as the answer must use it
    // Empty in the row whose challengeBytes already carry the verdict behind the challenge.
    std::string verdictBytes;
    std::string commands;        // the lines expected after the handshake
};

// Prefix "P" and channel "123" sent individually give P1, P2, P3 and a last P. With an empty
// prefix that last line is blank but still sent, and with an empty channel it is the only one.
// Literals such as "\xFC" "1" are split because a hex escape would otherwise swallow the digit
// that follows.
const WireCase kWireCases[] = {
    {"IndividualMode", "", true, "P", "123", "secret", "1234567890\n", "1234567890", "accept\n",
     "P1\nP2\nP3\nP\n"},
    {"WholeMode", "", false, "P", "123", "secret", "1234567890\n", "1234567890", "accept\n", "P123\n"},
    {"IndividualEmptyPrefix", "", true, "", "12", "secret", "77\n", "77", "accept\n", "1\n2\n\n"},
    {"WholeEmptyPrefix", "", false, "", "123", "secret", "77\n", "77", "accept\n", "123\n"},
    {"IndividualEmptyChannel", "", true, "P", "", "secret", "77\n", "77", "accept\n", "P\n"},
    {"WholeEmptyChannel", "", false, "P", "", "secret", "77\n", "77", "accept\n", "P\n"},
    {"ChallengeWithCrLf", "", false, "P", "9", "secret", "abc\r\n", "abc", "accept\n", "P9\n"},
    {"EmptyChallenge", "", false, "P", "9", "secret", "\n", "", "accept\n", "P9\n"},
    {"EmptyPassword", "", false, "P", "9", "", "abc\n", "abc", "accept\n", "P9\n"},
    {"VerdictWithCrLf", "", false, "P", "9", "secret", "abc\n", "abc", "accept\r\n", "P9\n"},
    {"ChallengeAndVerdictInOneLump", "", false, "P", "9", "pw", "abc\naccept\n", "abc", "", "P9\n"},
    {"HostName", "localhost", false, "P", "9", "secret", "abc\n", "abc", "accept\n", "P9\n"},
    {"EightBitText", "", false, "\xE9", "\xFC" "1", "p\xE4ss", "ch\xF6\n", "ch\xF6", "accept\n",
     "\xE9\xFC" "1\n"},
};

// TEST_P needs a fixture that carries a parameter. It is a class of its own because GoogleTest
// wants one fixture class per suite name, and GirderTest already serves the TEST_F cases.
class GirderWireTest : public GirderTest, public ::testing::WithParamInterface<WireCase> {};

TEST_KIND(GirderWireTest, unit, threads);
// Follows one connection through its whole life. TuneChannel connects, shakes hands and writes the
// commands before it returns; the idle timer later writes the close line and ends the connection.
TEST_P(GirderWireTest, HandshakeCommandsThenCloseWhenIdle)
{
    const WireCase& c = GetParam();
    TFakeGirderServer server({c.challengeBytes, c.verdictBytes});
    UseGirder(c.host.empty() ? "127.0.0.1" : c.host, server.Port(), c.password);
    form_->GirderPrefix = c.prefix;
    form_->GirderIndividualNumbers = c.individual;

    form_->TuneChannel(c.channel);

    // The idle timer can fire only while events are processed, so this wait is also what makes the
    // client close.
    ASSERT_TRUE(ProcessEventsUntil([&] { return server.Finished() == 1; }));
    const auto received = server.Received();
    ASSERT_EQ(received.size(), 1u);
    // The line end must not enter the hash: for "abc\r\n" the client hashes "abc:secret", and a
    // leftover CR would change the second line.
    EXPECT_EQ(received[0], Handshake(c.challenge, c.password) + c.commands + "close\n");
    EXPECT_FALSE(form_->GirderLink->Connected);
    // The timer is a repeating one, so the close has to stop it or it would go on firing.
    EXPECT_FALSE(form_->GirderLink->IdleTimer.isActive());
    EXPECT_TRUE(NewLogLines("Girder").empty());
}

// The row's name becomes part of the test's name, so it must be unique and consist of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Configurations, GirderWireTest, ::testing::ValuesIn(kWireCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_KIND(GirderTest, unit, threads, waits);
TEST_F(GirderTest, KnownAnswerOnTheWire)
{
    // md5("1234567890:secret"), worked out independently of the client.
    TFakeGirderServer server;
    UseGirder("127.0.0.1", server.Port(), "secret");
    form_->TuneChannel("5");
    ASSERT_TRUE(ProcessEventsUntil([&] { return server.Finished() == 1; }));
    // Prefix and mode are left as the fixture made them, so the command is the bare channel.
    EXPECT_EQ(server.Received()[0], kGreeting + "b5f07dfa5b1f732dab8bf242aad5682b\n5\nclose\n");
}

TEST_F(GirderTest, CommandsWithinTheIdleTimeShareOneConnectionThenCloseAfter5000Ms)
{
    TFakeGirderServer server;
    UseGirder("127.0.0.1", server.Port(), "secret", true);
    // The last argument of UseGirder kept the client's own interval, so this reads the real
    // default.
    EXPECT_EQ(form_->GirderLink->IdleTimer.interval(), 5000);
    form_->GirderPrefix = "P";

    form_->TuneChannel("1");
    form_->TuneChannel("2");
    const auto lastCommand = std::chrono::steady_clock::now();
    // The connection stays for the idle time after the last command. (A
    // coarse timer may fire up to 5 % early; a busy machine only delays it.)
    EXPECT_TRUE(form_->GirderLink->IdleTimer.isActive());
    ASSERT_TRUE(ProcessEventsUntil([&] { return server.Finished() == 1; }));
    // 4750 is 5000 less 5 %. There is no upper limit, so a slow machine cannot fail this line.
    EXPECT_GE(std::chrono::steady_clock::now() - lastCommand, 4750ms);
    EXPECT_EQ(server.Received()[0], Handshake("1234567890", "secret") + "P1\nP2\nclose\n");

    // After the close the next command opens a new connection.
    form_->TuneChannel("3");
    ASSERT_TRUE(ProcessEventsUntil([&] { return server.Finished() == 2; }));
    const auto received = server.Received();
    ASSERT_EQ(received.size(), 2u);
    // The new connection repeats the whole handshake and carries only the new command; P1 and P2
    // are not sent again.
    EXPECT_EQ(received[1], Handshake("1234567890", "secret") + "P3\nclose\n");
}

// Only the exact word "accept", once its line end is removed, lets the client in. Different case,
// a trailing blank, an empty line and a longer word are all refusals.
TEST_F(GirderTest, RefusedPasswordCostsOneLineAndOneConnectionPerCommand)
{
    for (const std::string verdict : {"Accept\n", "accept \n", "ACCEPT\r\n", "\n", "accepted\n"}) {
        SCOPED_TRACE(verdict);
        const std::size_t before = NewLogLines("Girder does not accept password.").size();
        TFakeGirderServer server({"abc\n", verdict});
        UseGirder("127.0.0.1", server.Port(), "pw");
        form_->GirderPrefix = "P";
        form_->GirderIndividualNumbers = true;

        form_->TuneChannel("12");

        // Channel "12" with prefix "P" makes three commands: P1, P2 and P. None finds an accepted
        // connection, so each opens its own and logs its own refusal.
        EXPECT_EQ(NewLogLines("Girder does not accept password.").size(), before + 3);
        EXPECT_TRUE(NewLogLines("Girder error: ").empty());
        EXPECT_FALSE(form_->GirderLink->Connected);
        // The refused connections are released by the next attempt only; the
        // last stays open and nothing more is written on it.
        ASSERT_TRUE(ProcessEventsUntil([&] { return server.Finished() == 2 && server.Received().size() == 3; }));
        // Everything written on them has arrived once the last is let go.
        form_->GirderLink.reset();
        ASSERT_TRUE(ProcessEventsUntil([&] { return server.Finished() == 3; }));
        // A refused connection carries the handshake alone, with neither a command nor a close
        // line after it.
        for (const std::string& connection : server.Received())
            EXPECT_EQ(connection, Handshake("abc", "pw"));
    }
}

TEST_F(GirderTest, UnreachableServerLogsOneErrorPerCommand)
{
    struct Case {
        const char* name;
        int port;
        bool individual;
        // The number of commands that channel "123" makes, since each one tries to connect again:
        // one per digit and the closing prefix are 4, the whole number is 1.
        std::size_t errors;
    };
    const int closed = larkspan::test::RefusingPort();
    const Case cases[] = {
        {"individual", closed, true, 4},
        {"whole", closed, false, 1},
        {"port 0", 0, true, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = NewLogLines("Girder error: ").size();
        UseGirder("127.0.0.1", c.port, "pw");
        form_->GirderIndividualNumbers = c.individual;

        form_->TuneChannel("123");

        const auto errors = NewLogLines("Girder error: ");
        // Ends the test on a mismatch, because back() below needs a vector that is not empty.
        ASSERT_EQ(errors.size(), before + c.errors);
        EXPECT_NE(errors.back().find("Connection refused"), std::string::npos) << errors.back();
        EXPECT_NE(errors.back().find("127.0.0.1:" + std::to_string(c.port)), std::string::npos) << errors.back();
        // The timer runs anyway; its expiry finds nothing to close and stops it.
        EXPECT_TRUE(form_->GirderLink->IdleTimer.isActive());
        ASSERT_TRUE(ProcessEventsUntil([&] { return !form_->GirderLink->IdleTimer.isActive(); }));
        // Closing without a connection adds no error of its own.
        EXPECT_EQ(NewLogLines("Girder error: ").size(), before + c.errors);
    }
}

TEST_F(GirderTest, SilentServerFailsTheHandshakeAfterTheBound)
{
    // The real bound (10 s) is waited out through the program, in
    // ServerLivesThrough.GirderThatNeverAnswers; here a short one.
    TGirderScript script;
    script.silent = true;
    TFakeGirderServer server(script);
    UseGirder("127.0.0.1", server.Port(), "pw");
    // Read before the next line shortens it, so the default stays checked although the test waits
    // only 300 ms.
    EXPECT_EQ(form_->GirderLink->HandshakeTimeout, 10000);
    form_->GirderLink->HandshakeTimeout = 300;

    // Returns only once the handshake has failed, so the error is already in the log and no events
    // need processing.
    form_->TuneChannel("5");

    const auto errors = NewLogLines("Girder error: ");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("within 300 ms"), std::string::npos) << errors[0];
    EXPECT_FALSE(form_->GirderLink->Connected);
    // The greeting goes out before the client waits for the challenge. Without a challenge there
    // is nothing to hash, so no second line follows.
    EXPECT_EQ(server.Received().at(0), kGreeting);
}

TEST_F(GirderTest, ServerHangingUpDuringTheHandshakeIsAGirderError)
{
    // The client's half of the handshake is two lines, the greeting and the hash, so 1 and 2 cut
    // it off at each of its two waits.
    for (const std::size_t lines : {1u, 2u}) {
        SCOPED_TRACE(lines);
        const std::size_t before = NewLogLines("Girder error: ").size();
        TGirderScript script;
        script.hangUpAfterLines = lines;
        TFakeGirderServer server(script);
        UseGirder("127.0.0.1", server.Port(), "pw");

        form_->TuneChannel("5");

        const auto errors = NewLogLines("Girder error: ");
        // A handshake that fails ends as one log line inside TuneChannel. No exception reaches the
        // caller, unlike a failed write on an open connection.
        ASSERT_EQ(errors.size(), before + 1);
        EXPECT_NE(errors.back().find("Connection closed by the server"), std::string::npos) << errors.back();
        EXPECT_FALSE(form_->GirderLink->Connected);
    }
}

// A write that fails on an established connection reaches the caller as ESocketError and is not
// logged. The command is lost rather than repeated: P2 appears in neither stream.
TEST_F(GirderTest, ServerDroppingAnOpenConnectionFailsTheNextWriteThenReconnects)
{
    TFakeGirderServer server;
    UseGirder("127.0.0.1", server.Port(), "secret");
    form_->GirderPrefix = "P";
    form_->TuneChannel("1");
    server.DropCurrent();
    // Waits until the server is done with the connection, so that the next write meets a closed
    // peer instead of racing it.
    ASSERT_TRUE(ProcessEventsUntil([&] { return server.Finished() == 1; }));

    try {
        form_->TuneChannel("2");
        ADD_FAILURE() << "the failed write did not reach the caller";
    } catch (const ESocketError& e) {
        EXPECT_EQ(e.Code, WSAECONNRESET);
    }
    // The client must count as closed after the exception, or the next command would go to the
    // dead socket instead of a new connection.
    EXPECT_FALSE(form_->GirderLink->Connected);
    EXPECT_TRUE(NewLogLines("Girder").empty());

    form_->TuneChannel("3");
    ASSERT_TRUE(ProcessEventsUntil([&] { return server.Finished() == 2; }));
    const auto received = server.Received();
    ASSERT_EQ(received.size(), 2u);
    // No close line here: the connection was gone before the client could end it.
    EXPECT_EQ(received[0], Handshake("1234567890", "secret") + "P1\n");
    EXPECT_EQ(received[1], Handshake("1234567890", "secret") + "P3\nclose\n");
}

TEST_F(GirderTest, VerboseLinesHoldEachCommandBeforeItIsSent)
{
    TFakeGirderServer server;
    UseGirder("127.0.0.1", server.Port(), "pw");
    form_->GirderPrefix = "P";
    form_->GirderIndividualNumbers = true;
    form_->TuneChannel("1");
    EXPECT_TRUE(NewLogLines("Sending Girder command: ").empty());

    // CheckBox1 turns the command lines on. The first TuneChannel ran with it off and logged none.
    form_->DebugForm->CheckBox1.setChecked(true);
    form_->TuneChannel("12");
    form_->GirderIndividualNumbers = false;
    form_->TuneChannel("34");
    // The single P1 belongs to channel "12". The command sent before the box was checked is not
    // logged afterwards.
    EXPECT_EQ(NewLogLines("Sending Girder command: "),
              (std::vector<std::string>{"Sending Girder command: P1", "Sending Girder command: P2",
                                        "Sending Girder command: P", "Sending Girder command: P34"}));
}

TEST_F(GirderTest, NeitherOutputConfiguredDoesNothing)
{
    // With the box checked, even an attempt to send would leave a line, so the empty log below
    // says more.
    form_->DebugForm->CheckBox1.setChecked(true);
    form_->TuneChannel("12");
    EXPECT_TRUE(NewLogLines().empty());
}

TEST_KIND(GirderClientTest, unit, threads);
TEST(GirderClientTest, HashHexGivesTheRfc1321Digests)
{
    // The lengths matter as well as the texts. MD5 works on 64-byte blocks and appends at least 9
    // bytes, so the texts of 62 and 80 characters need a second block, while the empty one is
    // padding alone.
    const std::pair<std::string, std::string> vectors[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& [text, digest] : vectors)
        EXPECT_EQ(TGirderClient::HashHex(text), digest) << text;
    // Every byte counts, a zero byte too.
    EXPECT_EQ(TGirderClient::HashHex(std::string("a\0b", 3)), "70350f6027bce3713f6b76473084309b");
}

TEST(GirderClientTest, StartsClosedAndCloseWhileClosedOnlyStopsTheTimer)
{
    // Constructing a client does not connect; Connection stays null until a command needs it.
    TGirderClient client("127.0.0.1", 1, "pw");
    EXPECT_FALSE(client.Connected);
    EXPECT_FALSE(client.IdleTimer.isActive());
    EXPECT_FALSE(client.IdleTimer.isSingleShot());
    EXPECT_EQ(client.Connection, nullptr);
    // Started by hand to match the state after a failed connection attempt, where the timer runs
    // although there is nothing to close.
    client.IdleTimer.start();
    client.Close();
    EXPECT_FALSE(client.IdleTimer.isActive());
    EXPECT_EQ(client.Connection, nullptr);
}

}  // namespace
