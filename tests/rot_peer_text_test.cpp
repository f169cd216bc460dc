// SPDX-License-Identifier: GPL-2.0-or-later
// larkspan-graph against running-object-table peers it cannot trust: a
// peer's dot text and names are printed escaped as the log escapes them
// (its lines kept, no terminal sequence, no extra line by CR), and a silent
// peer is given up after the peer bound, not longer.
#include "platform/rot/RotProtocol.h"
#include "tests/support/ProgramOutput.h"
#include "tests/support/RotSandbox.h"
#include "tests/support/TestKind.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

using namespace larkspan::test;

namespace {

// A table entry listening at name: it answers one viewer with reply, or,
// with no reply, never takes the connection at all.
class FakePeer {
public:
    FakePeer(const RotSandbox& sandbox, const std::string& name, std::optional<std::string> reply)
    {
        ::mkdir(sandbox.Table().c_str(), 0700);
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = sandbox.Table() + "/" + name;
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        EXPECT_EQ(::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << path;
        EXPECT_EQ(::listen(fd_, 4), 0);
        if (reply)
            answering_ = std::thread([this, text = *reply] { Answer(text); });
    }
    ~FakePeer()
    {
        ::shutdown(fd_, SHUT_RDWR);
        if (answering_.joinable())
            answering_.join();
        ::close(fd_);
    }

private:
    void Answer(const std::string& text)
    {
        const int peer = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (peer < 0)
            return;
        char request[64];
        (void)::recv(peer, request, sizeof request, 0);
        (void)::send(peer, text.data(), text.size(), MSG_NOSIGNAL);
        ::close(peer);
    }

    int fd_ = -1;
    std::thread answering_;
};


TEST_KIND(RotPeerText, unit, waits);
TEST(RotPeerText, DotKeepsTheLinesAndEscapesEverythingElse)
{
    RotSandbox sandbox;
    FakePeer peer(sandbox, "!Hostile",
                  "OK\ndigraph {\x1b[2J\x1b[H\r\n  a -> b;\rFORGED\a\n  \"caf\xe9\" -> \"Caf\xc3\xa9\";\n}\n");
    const ProgramOutput run = RunGraphTool({"dot", "Hostile"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "digraph {\\x1B[2J\\x1B[H\\x0D\n  a -> b;\\x0DFORGED\\x07\n  \"caf\\xE9\" -> \"Caf\xc3\xa9\";\n}\n");
}

TEST(RotPeerText, APeersErrorTextIsEscapedToo)
{
    RotSandbox sandbox;
    FakePeer peer(sandbox, "!Failing", "ERROR no\r\x1b]0;owned\a graph\n");
    const ProgramOutput run = RunGraphTool({"dot", "Failing"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("no\\x0D\\x1B]0;owned\\x07 graph"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find('\x1b'), std::string::npos);
}

TEST(RotPeerText, ListEscapesNamesThatHoldControlBytes)
{
    RotSandbox sandbox;
    FakePeer peer(sandbox, "!two\nlines\x1b[2J", std::nullopt);
    const ProgramOutput run = RunGraphTool({"list"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "two\\x0Alines\\x1B[2J\n");
}

TEST(RotPeerText, ASilentPeerIsGivenUpAfterThePeerBound)
{
    RotSandbox sandbox;
    FakePeer peer(sandbox, "!Silent", std::nullopt);
    const auto start = std::chrono::steady_clock::now();
    const ProgramOutput run = RunGraphTool({"dot", "Silent"});
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("cannot get the graph of \"Silent\""), std::string::npos) << run.err;
    // The bound is the peer's; well short of the 30 s it used to wait.
    EXPECT_GE(took, RotProtocol::kPeerTimeout);
    EXPECT_LT(took, 4 * RotProtocol::kPeerTimeout);
}

}  // namespace
