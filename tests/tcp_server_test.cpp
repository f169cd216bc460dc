// SPDX-License-Identifier: GPL-2.0-or-later
// TIdTCPServer as a component: line framing, the line bound, errors that end
// a connection, switching off with connections open, a port that is taken.
#include "platform/log/DebugLog.h"
#include "platform/net/SocketError.h"
#include "platform/net/TcpServer.h"
#include "tests/support/LogLines.h"
#include "tests/support/Ports.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TestKind.h"
#include "tests/support/Waiting.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

using namespace larkspan::test;

namespace {

// A server that answers every line with "[line]".
class BracketServer {
public:
    BracketServer()
    {
        server.OnExecute = [](TIdContext& context) {
            // Appended, not "[" + ...: GCC 12 at -O3 warns falsely (-Wrestrict) on that form.
            std::string reply = "[";
            reply += context.ReadLn();
            reply += ']';
            context.WriteLn(reply);
        };
        server.SetActive(true);
    }
    int Port() const { return server.BoundPort(); }
    TIdTCPServer server;
};

TEST_KIND(TcpServer, unit, threads, waits);
TEST(TcpServer, LinesEndAtLineFeedWithOneCarriageReturnDroppedAndTheRestKept)
{
    BracketServer s;
    Client client(s.Port());
    client.Send("a\nb\r\nc\r\r\n\n d \r\nhalf");
    client.Send("-line\n");
    for (const char* expected : {"[a]", "[b]", "[c\r]", "[]", "[ d ]", "[half-line]"})
        EXPECT_EQ(client.ReadLine(), expected);
}

TEST(TcpServer, PeerClosingMidLineEndsTheConnectionWithoutAReply)
{
    std::atomic<int> lines{0}, endedWithoutLine{0};
    TIdTCPServer server;
    server.OnExecute = [&](TIdContext& context) {
        try {
            context.ReadLn();
        } catch (const EConnClosedGracefully&) {
            ++endedWithoutLine;
            throw;
        }
        ++lines;
    };
    server.SetActive(true);
    {
        Client client(server.BoundPort());
        client.Send("one\npartial");
    }
    // The server still serves; the partial line never became a line.
    Client other(server.BoundPort());
    other.Send("two\n");
    EXPECT_TRUE(WaitUntil([&] { return lines == 2 && endedWithoutLine == 1; }))
        << lines << " lines, " << endedWithoutLine << " ended";
    other.Close();
    EXPECT_TRUE(WaitUntil([&] { return endedWithoutLine == 2; }));
    EXPECT_EQ(lines, 2);
}

TEST(TcpServer, LineOfTheBoundIsServedOneByteMoreClosesOnlyThatConnection)
{
    BracketServer s;
    const LogMark log;
    Client bystander(s.Port());
    {
        Client client(s.Port());
        client.Send(std::string(kMaxLineBytes, 'x') + "\n");
        EXPECT_EQ(client.ReadLine().size(), kMaxLineBytes + 2);
        // With a CR the line still holds kMaxLineBytes + 1 bytes before its LF.
        client.Send(std::string(kMaxLineBytes, 'y') + "\r\n");
        EXPECT_TRUE(client.WaitClosed());
    }
    {
        Client client(s.Port());
        client.Send(std::string(kMaxLineBytes + 1, 'z'));
        EXPECT_TRUE(client.WaitClosed());
    }
    EXPECT_EQ(bystander.Command("still here"), "[still here]");
    const auto lines = log.NewLines();
    ASSERT_EQ(lines.size(), 2u);
    for (const auto& line : lines) {
        EXPECT_NE(line.find("127.0.0.1:"), std::string::npos) << line;
        EXPECT_NE(line.find("65536"), std::string::npos) << line;
    }
}

TEST(TcpServer, AnErrorFromTheHandlerEndsTheConnection)
{
    TIdTCPServer server;
    server.OnExecute = [](TIdContext& context) {
        if (context.ReadLn() == "fail")
            throw std::runtime_error("handler failed");
        context.WriteLn("ok");
    };
    server.SetActive(true);
    const LogMark log;
    Client client(server.BoundPort());
    EXPECT_EQ(client.Command("x"), "ok");
    client.Send("fail\n");
    EXPECT_TRUE(client.WaitClosed());
    // Said with its peer and its cause, never dropped in silence.
    EXPECT_EQ(log.NewLines(), std::vector<std::string>{"Closed the connection from " + client.LocalAddress() +
                                                       ": handler failed"});
    Client next(server.BoundPort());
    EXPECT_EQ(next.Command("y"), "ok");
    // A peer's own close is no error.
    next.Close();
    EXPECT_FALSE(WaitUntil([&] { return log.NewLines().size() > 1; }, 500ms)) << log.NewLines().back();
}

TEST(TcpServer, SwitchingOffClosesConnectionsBlockedInRead)
{
    BracketServer s;
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < 20; ++i) {
        clients.push_back(std::make_unique<Client>(s.Port()));
        EXPECT_EQ(clients.back()->Command("hi"), "[hi]");
    }
    s.server.SetActive(false);
    EXPECT_FALSE(s.server.Active());
    EXPECT_EQ(s.server.BoundPort(), 0);
    for (auto& client : clients)
        EXPECT_TRUE(client->WaitClosed(2s));
}

TEST(TcpServer, SwitchingOffLeavesAThreadThatWillNotEndRunningOnItsOwnState)
{
    std::mutex mutex;
    std::condition_variable cv;
    bool release = false;
    std::atomic<bool> handlerDone{false};
    std::atomic<bool> lineRead{false};
    {
        TIdTCPServer server;
        server.OnExecute = [&](TIdContext& context) {
            context.ReadLn();
            lineRead = true;
            {
                std::unique_lock lock(mutex);
                cv.wait(lock, [&] { return release; });
            }
            // The server object is gone by now; the context is not. (The
            // mutex is let go first: the test ends once handlerDone is set.)
            try {
                context.WriteLn("late");
            } catch (const ESocketError&) {
            }
            handlerDone = true;
        };
        server.SetActive(true);
        Client client(server.BoundPort());
        client.Send("hold\n");
        ASSERT_TRUE(WaitUntil([&] { return lineRead.load(); }));
        server.SetActive(false);  // gives up after 5 s
        EXPECT_TRUE(client.WaitClosed(2s));
    }
    {
        std::lock_guard lock(mutex);
        release = true;
    }
    cv.notify_all();
    EXPECT_TRUE(WaitUntil([&] { return handlerDone.load(); }));
}

// A peer that sends lines and never reads its replies: once the socket
// buffers are full, a reply that waits past ReplySendWait closes that
// connection and the log names the peer; the thread is free again and other
// connections are answered all along.
TEST(TcpServer, AReplyThePeerDoesNotTakeWithinTheBoundClosesItsConnection)
{
    TIdTCPServer server;
    server.ReplySendWait = 1000;
    std::atomic<int> timedOut{0};
    server.OnExecute = [&](TIdContext& context) {
        const std::string line = context.ReadLn();
        try {
            // Large replies fill the buffers after a few dozen lines.
            context.WriteLn(line == "big" ? std::string(64 * 1024, 'r') : "[" + line + "]");
        } catch (const ESocketError& error) {
            if (error.Code == WSAECONNABORTED && !context.Connected())
                ++timedOut;
            throw;
        }
    };
    server.SetActive(true);
    const LogMark log;
    Client bystander(server.BoundPort());
    Client stuck(server.BoundPort(), 4096);
    std::string lines;
    for (int i = 0; i < 400; ++i)
        lines += "big\n";
    stuck.Send(lines);
    const std::string closed = "Closed the connection from " + stuck.LocalAddress() + ": ";
    int answered = 0;
    EXPECT_TRUE(WaitUntil([&] {
        EXPECT_EQ(bystander.Command("meanwhile"), "[meanwhile]");
        ++answered;
        return !log.NewLines("Closed the connection from ").empty();
    }, 30s, 100ms));
    const auto logged = log.NewLines();
    ASSERT_EQ(logged.size(), 1u) << answered << " answered meanwhile";
    EXPECT_EQ(logged[0], closed + "a reply could not be sent within 1000 ms");
    // The handler learns it as an aborted connection.
    EXPECT_TRUE(WaitUntil([&] { return timedOut == 1; }));
    // Reading now drains what was queued before the close, then the end.
    EXPECT_TRUE(stuck.WaitClosed());
    EXPECT_EQ(bystander.Command("after"), "[after]");
}

// The error names the port and the system's cause.
TEST(TcpServer, APortInUseFailsWithASocketErrorAndLeavesTheServerOff)
{
    std::optional<PortHolder> other(std::in_place);
    TIdTCPServer server;
    server.DefaultPort = other->Port();
    try {
        server.SetActive(true);
        ADD_FAILURE() << "switched on at a port in use";
    } catch (const ESocketError& error) {
        EXPECT_EQ(std::string(error.what()),
                  "Cannot listen on port " + std::to_string(server.DefaultPort) + ": Address already in use");
    }
    EXPECT_FALSE(server.Active());
    EXPECT_EQ(server.BoundPort(), 0);
    other.reset();
    // Free again: the same object switches on.
    server.SetActive(true);
    EXPECT_TRUE(server.Active());
}

TEST(TcpServer, SwitchesOnAgainAfterSwitchingOff)
{
    BracketServer s;
    s.server.SetActive(false);
    s.server.SetActive(true);
    Client client(s.Port());
    EXPECT_EQ(client.Command("again"), "[again]");
}

}  // namespace
