// SPDX-License-Identifier: GPL-2.0-or-later
// The command server inside the real program: stopping with clients
// connected, hostile and careless clients (a port that is taken:
// startup_failures_test.cpp).
#include "platform/net/TcpServer.h"
#include "tests/support/ProcessInfo.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TestKind.h"
#include "tests/support/Waiting.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <csignal>
#include <dirent.h>
#include <fstream>
#include <netinet/in.h>
#include <random>
#include <set>
#include <sstream>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace larkspan::test;

namespace {

// Waits until the server is back to at most the given threads and descriptors.
bool SettlesTo(pid_t pid, int threads, int descriptors)
{
    return WaitUntil(
        [&] { return StatusValue(pid, "Threads") <= threads && OpenDescriptors(pid) <= descriptors; }, 20s, 50ms);
}

// Socket inodes of the TCP sockets on the given local port, from the
// process's view of the TCP table.
std::set<std::string> SocketInodesOnPort(pid_t pid, int port)
{
    std::ifstream table("/proc/" + std::to_string(pid) + "/net/tcp");
    std::string line;
    std::getline(table, line);  // header
    std::set<std::string> inodes;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
        fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
        if (std::stoi(local.substr(local.find(':') + 1), nullptr, 16) == port)
            inodes.insert(inode);
    }
    return inodes;
}

TEST_KIND(ServerLifecycle, system, threads);
TEST(ServerLifecycle, SigtermClosesConnectedClientsAndExitsCleanly)
{
    ServerProcess server;
    Client idle(server.Port());
    Client midLine(server.Port());
    EXPECT_EQ(idle.Command("NOOP"), "OK");
    midLine.Send("GET_SI");
    EXPECT_EQ(server.Stop(SIGTERM, 10s), 0);
    EXPECT_TRUE(idle.WaitClosed(1s));
    EXPECT_TRUE(midLine.WaitClosed(1s));
}

TEST(ServerLifecycle, EveryServerSocketIsCloseOnExec)
{
    ServerProcess server;
    Client a(server.Port()), b(server.Port());
    EXPECT_EQ(a.Command("NOOP"), "OK");
    EXPECT_EQ(b.Command("NOOP"), "OK");
    const auto inodes = SocketInodesOnPort(server.Pid(), server.Port());
    int checked = 0;
    for (const auto& [fd, target] : Descriptors(server.Pid())) {
        if (!target.starts_with("socket:[") || !inodes.contains(target.substr(8, target.size() - 9)))
            continue;
        EXPECT_NE(DescriptorFlags(server.Pid(), fd) & 02000000, 0) << "fd " << fd;
        ++checked;
    }
    EXPECT_EQ(checked, 3);  // the listener and both connections
}

TEST(ServerLifecycle, AnOverLongLineClosesOnlyThatConnectionAndIsLoggedOnce)
{
    ServerProcess server;
    Client bystander(server.Port());
    Client flooder(server.Port());
    // Sent in pieces, never a line feed.
    const std::string piece(16 * 1024, 'A');
    bool closed = false;
    for (int i = 0; i < 64 && !closed; ++i) {
        try {
            flooder.Send(piece);
        } catch (const std::exception&) {
            closed = true;
        }
    }
    EXPECT_TRUE(flooder.WaitClosed());
    EXPECT_EQ(bystander.Command("NOOP"), "OK");
    ASSERT_TRUE(server.WaitForLog("Closed the connection from 127.0.0.1:"));
    const std::string log = server.Log();
    EXPECT_EQ(log.find("Closed the connection"), log.rfind("Closed the connection")) << log;
}

// A scheduler that sends thousands of commands and never reads the replies,
// with little room for them: the reply that cannot be sent within 30 s (the
// real bound, so this test waits that long) closes its connection, the log
// names the peer, and a second scheduler is answered all along.
TEST(ServerLifecycle, ASchedulerThatNeverReadsIsClosedAfterThirtySeconds)
{
    ServerProcess server;
    Client reader(server.Port());
    Client deaf(server.Port(), 2048);
    const std::string line =
        "Closed the connection from " + deaf.LocalAddress() + ": a reply could not be sent within 30000 ms";
    // Commands until the server closes the connection: a blocked send then
    // fails. The commands pile up in the buffers once the replies do.
    std::string commands;
    for (int i = 0; i < 1000; ++i)
        commands += i % 2 ? "VERSION\n" : "GET_SIZE\n";
    std::atomic<bool> sending{true};
    std::thread flood([&] {
        try {
            while (sending)
                deaf.Send(commands);
        } catch (const std::exception&) {
        }
    });
    int answered = 0;
    const bool closed = WaitUntil([&] {
        EXPECT_EQ(reader.Command("VERSION"), "2.1");
        EXPECT_EQ(reader.Command("NOOP"), "OK");
        ++answered;
        return server.Log().find(line) != std::string::npos;
    }, 90s, 500ms);
    sending = false;
    EXPECT_TRUE(closed) << server.Log();
    if (closed) {
        EXPECT_TRUE(deaf.WaitClosed());
    }
    // Ends a send that still waits, had the server not closed the connection.
    ::shutdown(deaf.Fd(), SHUT_RDWR);
    flood.join();
    EXPECT_GT(answered, 1);
    EXPECT_EQ(reader.Command("NOOP"), "OK");
    EXPECT_TRUE(server.Running());
}

TEST(ServerLifecycle, CarelessAndHostileClientsLeaveTheServerAnswering)
{
    ServerProcess server;
    {
        Client first(server.Port());
        EXPECT_EQ(first.Command("NOOP"), "OK");
    }
    ASSERT_TRUE(SettlesTo(server.Pid(), 1000, 1000));
    const int baseThreads = StatusValue(server.Pid(), "Threads");
    const int baseDescriptors = OpenDescriptors(server.Pid());

    constexpr int kCycles = 1000;
    for (int i = 0; i < kCycles; ++i) {
        // The backlog is 5: back-to-back connects would outrun the listener
        // and wait a second for the retransmitted SYN.
        std::this_thread::sleep_for(1ms);
        Client client(server.Port());
        switch (i % 4) {
        case 0:
            break;  // connect and close
        case 1:
            client.Send("NOOP\n");  // gone before the reply
            client.Reset();
            break;
        case 2:
            client.Send("VERSI");  // gone mid-line
            break;
        case 3:
            client.Reset();
            break;
        }
    }

    std::mt19937 random(20240611);
    std::uniform_int_distribution<int> byte(0, 255), length(0, 300);
    Client noisy(server.Port());
    for (int line = 0; line < 300; ++line) {
        std::string bytes;
        for (int n = length(random); n > 0; --n) {
            const char c = static_cast<char>(byte(random));
            bytes += c == '\n' ? ' ' : c;
        }
        noisy.Send(bytes + "\n");
    }
    noisy.Send("NOOP\n");
    const std::string answer = noisy.ReadAvailable(2s);
    EXPECT_TRUE(answer.ends_with("OK\r\n")) << answer;
    noisy.Close();

    Client last(server.Port());
    EXPECT_EQ(last.Command("NOOP"), "OK");
    last.Close();
    // Every connection's thread and descriptor is gone again.
    EXPECT_TRUE(SettlesTo(server.Pid(), baseThreads, baseDescriptors))
        << StatusValue(server.Pid(), "Threads") << " threads, " << OpenDescriptors(server.Pid()) << " fds";
    EXPECT_TRUE(server.Running());
}

}  // namespace
