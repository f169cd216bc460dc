// SPDX-License-Identifier: GPL-2.0-or-later
// The real program under a service manager: this test is the manager, with
// its own notification socket (NOTIFY_SOCKET), and reads what the program
// tells it: READY once the port listens, STATUS while it records, STOPPING
// at SIGTERM; and no READY when the port cannot be bound.
#include "tests/support/MediaFile.h"
#include "tests/support/NotifySocket.h"
#include "tests/support/PortHolder.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TestKind.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>

using namespace larkspan::test;

namespace {

bool CanConnect(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

TEST_KIND(ServiceManager, system);
TEST(ServiceManager, HearsReadyWhenThePortListensThenWhatIsRecordedThenStopping)
{
    NotifySocket manager;
    const TempDir graphs, out;
    SaveGraph(graphs / "rec.grf", kLiveTsGraph);
    // Not waited for here: READY is the signal that it listens.
    ServerProcess server(manager.ServerUnderIt("[System]\nPort=0\n[Graph]\nFileName=" + (graphs / "rec.grf") + "\n"));
    ASSERT_TRUE(manager.WaitFor("READY=1")) << server.Log();
    const int port = ListeningPort(server.Pid());
    ASSERT_NE(port, 0);
    EXPECT_TRUE(CanConnect(port));
    EXPECT_TRUE(manager.Heard("STATUS=Idle, listening on port " + std::to_string(port)));

    Client scheduler(port);
    ASSERT_EQ(scheduler.Command("START |5|x|" + (out / "a.ts") + "|y|"), "OK");
    EXPECT_TRUE(manager.WaitFor("STATUS=Recording to " + (out / "a.ts"))) << ::testing::PrintToString(manager.Received());
    ASSERT_EQ(scheduler.Command("STOP"), "OK");
    EXPECT_TRUE(manager.WaitFor("STATUS=Idle, listening on port " + std::to_string(port)));

    // A name from the scheduler cannot add a line of its own to a message.
    ASSERT_EQ(scheduler.Command("START |5|x|" + (out / "b\rREADY=0.ts") + "|y|"), "OK");
    EXPECT_TRUE(manager.WaitFor("STATUS=Recording to " + (out / "b?READY=0.ts")))
        << ::testing::PrintToString(manager.Received());

    server.Stop(SIGTERM, 0ms);
    EXPECT_TRUE(manager.WaitFor("STOPPING=1")) << ::testing::PrintToString(manager.Received());
    EXPECT_EQ(server.WaitForExit(20s), 0);
}

TEST(ServiceManager, NeverHearsReadyWhenThePortCannotBeBound)
{
    NotifySocket manager;
    const PortHolder other;
    const int port = other.Port();

    ServerProcess server(manager.ServerUnderIt("[System]\nPort=" + std::to_string(port) + "\n"));
    EXPECT_EQ(server.WaitForExit(10s), 1);
    const std::string status =
        "STATUS=Start-up stopped: Cannot listen on port " + std::to_string(port) + ": Address already in use";
    EXPECT_TRUE(manager.WaitFor(status, 5s)) << ::testing::PrintToString(manager.Received());
    EXPECT_FALSE(manager.Heard("READY=1"));
}

}  // namespace
