// SPDX-License-Identifier: GPL-2.0-or-later
// The blocking TCP client against raw loopback sockets: line reads, the
// bounds on connecting and reading, and how failures are raised.
#include "platform/net/SocketError.h"
#include "platform/net/TcpClient.h"

#include "tests/support/TestKind.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <thread>
#include <vector>

namespace {

// A listening socket on 127.0.0.1 that the test drives by hand.
class Listener {
public:
    explicit Listener(int backlog = 4)
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The braces leave the port zero, so bind takes a free one of the kernel's choice, and
        // getsockname then overwrites address with the port that was given. Without that call
        // port_ would stay 0.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(fd_, backlog);
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    ~Listener() { ::close(fd_); }
    int Port() const { return port_; }
    // Blocks until a connection is queued. The kernel completes the handshake on its own, so a
    // test can call Connect first and Accept after it on the same thread. The caller owns the
    // returned descriptor and closes it.
    int Accept() const { return ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC); }

private:
    int fd_ = -1;
    int port_ = 0;
};

// ASSERT_EQ needs a function returning void, and on failure it leaves only Send: the calling test
// runs on. MSG_NOSIGNAL turns a write to a closed connection into an error return, where SIGPIPE
// would end the whole test program.
void Send(int fd, const std::string& bytes)
{
    ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
}

std::string Where(const Listener& listener)
{
    return "127.0.0.1:" + std::to_string(listener.Port());
}

TEST_KIND(TcpClientTest, unit, threads);
TEST(TcpClientTest, LinesEndAtLineFeedWithOneCarriageReturnDropped)
{
    Listener listener;
    TIdTCPClient client("127.0.0.1", listener.Port());
    client.Connect();
    const int peer = listener.Accept();
    // Several lines in one lump, a line split over two writes, a lone CR.
    Send(peer, "one\r\ntwo\n\r\r\n\nfirst half ");
    EXPECT_EQ(client.ReadLn(), "one");
    EXPECT_EQ(client.ReadLn(), "two");
    // The bytes here are "\r\r\n": the line feed ends the line, one carriage return goes with it,
    // the other is content. The lone "\n" after it is an empty line, not a failure.
    EXPECT_EQ(client.ReadLn(), "\r");
    EXPECT_EQ(client.ReadLn(), "");
    // An earlier read may already have taken "first half " from the socket, so ReadLn has to keep
    // such a tail between calls and join the new bytes to it.
    Send(peer, "second half\nrest");
    EXPECT_EQ(client.ReadLn(), "first half second half");
    ::shutdown(peer, SHUT_WR);
    // Bytes without a line feed before the close are no line.
    try {
        client.ReadLn();
        ADD_FAILURE() << "no failure";
    } catch (const ESocketError& e) {
        EXPECT_EQ(std::string(e.what()), "Read from " + Where(listener) + " failed: Connection closed by the server");
    }
    ::close(peer);
}

// The client frames lines as the server does (TLineBuffer): a line of the
// bound is read, one byte more fails the read instead of growing a buffer.
TEST(TcpClientTest, ALineOfTheBoundIsReadOneByteMoreFails)
{
    Listener listener;
    TIdTCPClient client("127.0.0.1", listener.Port());
    client.Connect();
    const int peer = listener.Accept();
    // Written from a thread of its own: more than a socket buffer may hold.
    std::thread writer([&] { Send(peer, std::string(kMaxLineBytes, 'x') + "\n" + std::string(kMaxLineBytes + 1, 'y')); });
    EXPECT_EQ(client.ReadLn(), std::string(kMaxLineBytes, 'x'));
    try {
        // These 65537 bytes carry no line feed and peer is still open, so the failure has to come
        // from the count alone, not from a line end or a close.
        client.ReadLn();
        ADD_FAILURE() << "no failure";
    } catch (const ESocketError& e) {
        EXPECT_EQ(e.Code, EMSGSIZE);
        EXPECT_EQ(std::string(e.what()), "Line from " + Where(listener) + " longer than 65536 bytes");
    }
    // The thread writes to peer, so it has to end before the descriptor is closed.
    writer.join();
    ::close(peer);
}

TEST(TcpClientTest, WritesBytesAsTheyAre)
{
    Listener listener;
    TIdTCPClient client("localhost", listener.Port());
    client.Connect();
    const int peer = listener.Accept();
    const std::string bytes("a\0\xff\r\n", 5);
    client.Write(bytes);
    char buffer[16];
    ASSERT_EQ(::recv(peer, buffer, sizeof buffer, 0), 5);
    EXPECT_EQ(std::string(buffer, 5), bytes);
    ::close(peer);
}

TEST(TcpClientTest, SocketIsCloseOnExec)
{
    Listener listener;
    TIdTCPClient client("127.0.0.1", listener.Port());
    client.Connect();
    const int peer = listener.Accept();
    // The client's socket is the one whose peer is the listener's port.
    int found = 0;
    // getpeername fails for descriptors that are no connected socket, among them the listener's.
    // The accepted end does not count either: its remote port is the client's own. Checking found
    // afterwards keeps the test from passing when the loop matched nothing.
    for (int fd = 3; fd < 1024; ++fd) {
        sockaddr_in remote{};
        socklen_t length = sizeof remote;
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&remote), &length) == 0 && remote.sin_family == AF_INET &&
            ntohs(remote.sin_port) == listener.Port()) {
            ++found;
            EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC);
        }
    }
    EXPECT_EQ(found, 1);
    ::close(peer);
}

TEST(TcpClientTest, RefusedConnectionSaysWhereAndWhy)
{
    int port = 0;
    {
        // The listener lives just for this block. With its socket closed again nothing listens on
        // the port, so the kernel refuses the connection at once.
        Listener closed;
        port = closed.Port();
    }
    TIdTCPClient client("127.0.0.1", port);
    try {
        client.Connect();
        ADD_FAILURE() << "no failure";
    } catch (const ESocketError& e) {
        EXPECT_EQ(std::string(e.what()), "Connect to 127.0.0.1:" + std::to_string(port) + " failed: Connection refused");
    }
    EXPECT_FALSE(client.Connected());
}

TEST(TcpClientTest, ConnectGivesUpAfterItsBound)
{
    // A listener whose queue is full drops further connection requests, so
    // the next connect never completes.
    Listener listener(0);
    std::vector<int> fillers;
    // Linux admits one connection even with a backlog of 0, so a single filler may not be enough.
    // The sockets are non-blocking because a connect whose request is dropped would otherwise hold
    // up the loop.
    for (int i = 0; i < 4; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<std::uint16_t>(listener.Port()));
        ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        fillers.push_back(fd);
    }
    TIdTCPClient client("127.0.0.1", listener.Port());
    client.ConnectTimeout = 300;
    try {
        client.Connect();
        ADD_FAILURE() << "connected although the queue was full";
    } catch (const ESocketError& e) {
        EXPECT_EQ(std::string(e.what()), "Connect to " + Where(listener) + " timed out after 300 ms");
    }
    for (const int fd : fillers)
        ::close(fd);
}

TEST(TcpClientTest, ReadGivesUpAfterItsBound)
{
    Listener listener;
    TIdTCPClient client("127.0.0.1", listener.Port());
    client.ReadTimeout = 200;
    client.Connect();
    const int peer = listener.Accept();
    Send(peer, "no line feed yet");
    try {
        client.ReadLn();
        ADD_FAILURE() << "no failure";
    } catch (const ESocketError& e) {
        EXPECT_EQ(std::string(e.what()), "No reply from " + Where(listener) + " within 200 ms");
    }
    ::close(peer);
}

TEST(TcpClientTest, WriteToAConnectionThePeerClosedFailsWithConnectionReset)
{
    struct Case {
        const char* name;
        bool reset;  // close with unread data, which sends a reset
    };
    for (const Case c : {Case{"closed", false}, Case{"reset", true}}) {
        SCOPED_TRACE(c.name);
        Listener listener;
        TIdTCPClient client("127.0.0.1", listener.Port());
        client.Connect();
        const int peer = listener.Accept();
        client.Write("hello\n");
        // Reading all six bytes makes the close an orderly one. A plain send after that would
        // still succeed in the kernel, so for this first write to fail the client has to notice
        // the close before it sends.
        if (!c.reset) {
            char buffer[16];
            ASSERT_EQ(::recv(peer, buffer, sizeof buffer, 0), 6);
        }
        ::close(peer);
        try {
            client.Write("lost?\n");
            ADD_FAILURE() << "the write did not fail";
        } catch (const ESocketError& e) {
            // Both ways of closing have to give the same code; the cause in the message may
            // differ, so only the part before it is looked for.
            EXPECT_EQ(e.Code, WSAECONNRESET) << e.what();
            EXPECT_NE(std::string(e.what()).find("Write to " + Where(listener) + " failed: "), std::string::npos)
                << e.what();
        }
    }
}

TEST(TcpClientTest, CallsWithoutAConnectionFail)
{
    TIdTCPClient client("127.0.0.1", 1);
    EXPECT_THROW(client.Write("x\n"), ESocketError);
    EXPECT_THROW(client.ReadLn(), ESocketError);
    // Above 65535, the highest port. Cut to 16 bits it would become 70000 - 65536 = 4464, so
    // Connect has to refuse it instead of trying another port.
    TIdTCPClient badPort("127.0.0.1", 70000);
    EXPECT_THROW(badPort.Connect(), ESocketError);
}

}  // namespace
