// The command server inside the real program: stopping with clients
// connected, a port that is taken, hostile and careless clients.
#include "platform/net/TcpServer.h"
#include "tests/support/ServerProcess.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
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

int CountInStatus(pid_t pid, const std::string& key)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with(key + ":"))
            return std::stoi(line.substr(key.size() + 1));
    return -1;
}

int OpenDescriptors(pid_t pid)
{
    int count = 0;
    DIR* dir = ::opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
    if (!dir)
        return -1;
    while (const dirent* entry = ::readdir(dir))
        if (entry->d_name[0] != '.')
            ++count;
    ::closedir(dir);
    return count;
}

// Waits until the server is back to at most the given threads and descriptors.
bool SettlesTo(pid_t pid, int threads, int descriptors)
{
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
        if (CountInStatus(pid, "Threads") <= threads && OpenDescriptors(pid) <= descriptors)
            return true;
        std::this_thread::sleep_for(50ms);
    }
    return false;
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

TEST(ServerLifecycle, APortThatCannotBeBoundLeavesTheProgramRunningWithoutListener)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(fd, 1), 0);
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const int port = ntohs(address.sin_port);

    ServerProcess server("[System]\nPort=" + std::to_string(port) + "\n", false);
    std::this_thread::sleep_for(1500ms);
    EXPECT_TRUE(server.Running());
    // Only our own socket holds the port.
    EXPECT_TRUE(SocketInodesOnPort(server.Pid(), port).size() == 1u);
    ::close(fd);
    EXPECT_EQ(server.Stop(SIGTERM), 0);
}

TEST(ServerLifecycle, EveryServerSocketIsCloseOnExec)
{
    ServerProcess server;
    Client a(server.Port()), b(server.Port());
    EXPECT_EQ(a.Command("NOOP"), "OK");
    EXPECT_EQ(b.Command("NOOP"), "OK");
    const auto inodes = SocketInodesOnPort(server.Pid(), server.Port());
    const std::string fdDir = "/proc/" + std::to_string(server.Pid()) + "/fd/";
    int checked = 0;
    DIR* dir = ::opendir(fdDir.c_str());
    ASSERT_NE(dir, nullptr);
    while (const dirent* entry = ::readdir(dir)) {
        char target[256] = {};
        if (::readlink((fdDir + entry->d_name).c_str(), target, sizeof target - 1) <= 0)
            continue;
        const std::string link(target);
        if (!link.starts_with("socket:[") || !inodes.contains(link.substr(8, link.size() - 9)))
            continue;
        std::ifstream info("/proc/" + std::to_string(server.Pid()) + "/fdinfo/" + entry->d_name);
        std::string key, flags;
        while (info >> key >> flags && key != "flags:") {
        }
        EXPECT_NE(std::stoul(flags, nullptr, 8) & 02000000, 0u) << "fd " << entry->d_name;
        ++checked;
    }
    ::closedir(dir);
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

TEST(ServerLifecycle, CarelessAndHostileClientsLeaveTheServerAnswering)
{
    ServerProcess server;
    {
        Client first(server.Port());
        EXPECT_EQ(first.Command("NOOP"), "OK");
    }
    ASSERT_TRUE(SettlesTo(server.Pid(), 1000, 1000));
    const int baseThreads = CountInStatus(server.Pid(), "Threads");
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
        << CountInStatus(server.Pid(), "Threads") << " threads, " << OpenDescriptors(server.Pid()) << " fds";
    EXPECT_TRUE(server.Running());
}

}  // namespace
