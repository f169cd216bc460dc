// SPDX-License-Identifier: GPL-2.0-or-later
// larkspan-graph try on network sources that bring nothing: the first line
// it says names the source, its address and what happened, with the next
// step, and the status is 1; a live graph that records says no such line.
#include "platform/os/UniqueFd.h"
#include "tests/support/GraphFile.h"
#include "tests/support/LogLines.h"
#include "tests/support/LoopbackListener.h"
#include "tests/support/MediaFile.h"
#include "tests/support/Process.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestKind.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>

using namespace larkspan::test;

namespace {

// A loopback port of type on which nothing listens or reads (bound, then let go).
int UnusedPort(int type)
{
    const UniqueFd fd(::socket(AF_INET, type | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd.Get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("no loopback port");
    return ntohs(address.sin_port);
}

// An HTTP server that reads each request and resets the connection.
std::unique_ptr<TLoopbackListener> ResettingServer()
{
    return std::make_unique<TLoopbackListener>("a resetting server", 4, [](UniqueFd connection) {
        pollfd readable{connection.Get(), POLLIN, 0};
        char request[4096];
        if (::poll(&readable, 1, 5000) == 1)
            (void)::read(connection.Get(), request, sizeof request);
        const linger reset{1, 0};
        ::setsockopt(connection.Get(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    });
}

// An HTTP server that takes each connection and says nothing until its
// peer closes it (15 s at most).
std::unique_ptr<TLoopbackListener> SilentServer()
{
    return std::make_unique<TLoopbackListener>("a silent server", 4, [](UniqueFd connection) {
        char request[4096];
        for (pollfd readable{connection.Get(), POLLIN, 0}; ::poll(&readable, 1, 15000) == 1;)
            if (::read(connection.Get(), request, sizeof request) <= 0)
                break;
    });
}

struct SourceCase {
    const char* name;
    std::string description;  // PORT stands for the case's port
    // Makes the party at the other end, if any, and gives its port.
    std::function<int(std::unique_ptr<TLoopbackListener>&)> party;
    // The first "larkspan-graph: " line of standard error, PORT standing for
    // the port; the line's end after "..." when it holds one.
    std::string firstLine;
    int status;
};

const SourceCase kSources[] = {
    {"UdpWithoutSender",
     "udpsrc address=127.0.0.1 port=PORT ! queue ! filesink name=dump",
     [](auto&) { return UnusedPort(SOCK_DGRAM); },
     "larkspan-graph: udpsrc0 udp://127.0.0.1:PORT: no datagram in 1.0 s; check that the sender sends to this host "
     "and port and that no firewall drops it, and tune first when a tuner feeds it",
     1},
    {"HttpOnAClosedPort",
     "souphttpsrc location=http://127.0.0.1:PORT/stream.ts is-live=true timeout=5 ! queue ! filesink name=dump",
     [](auto&) { return UnusedPort(SOCK_STREAM); },
     "larkspan-graph: souphttpsrc0 http://127.0.0.1:PORT/stream.ts: Connection refused; nothing takes connections "
     "at 127.0.0.1:PORT: start the tuner or the stream's server, or check the address and port",
     1},
    {"HttpThatResets",
     "souphttpsrc location=http://127.0.0.1:PORT/stream.ts is-live=true timeout=5 ! queue ! filesink name=dump",
     [](std::unique_ptr<TLoopbackListener>& server) {
         server = ResettingServer();
         return server->Port();
     },
     "larkspan-graph: souphttpsrc0 http://127.0.0.1:PORT/stream.ts: Connection reset by peer; the server at "
     "127.0.0.1:PORT takes the connection but ends it: is it the stream's server, and does it serve this path?",
     1},
    {"HttpThatSendsNothing",
     "souphttpsrc location=http://127.0.0.1:PORT/stream.ts is-live=true timeout=5 ! queue ! filesink name=dump",
     [](std::unique_ptr<TLoopbackListener>& server) {
         server = SilentServer();
         return server->Port();
     },
     "larkspan-graph: souphttpsrc0 http://127.0.0.1:PORT/stream.ts: the server at 127.0.0.1:PORT takes the "
     "connection but answers nothing within 5.0 s; a tuner may need tuning first",
     1},
    {"NameThatDoesNotResolve",
     "souphttpsrc location=http://no-such-host.invalid/stream.ts is-live=true timeout=5 ! queue ! filesink "
     "name=dump",
     [](auto&) { return 0; },
     "larkspan-graph: souphttpsrc0 http://no-such-host.invalid/stream.ts: the name no-such-host.invalid does not "
     "resolve (...); check the name or the DNS server",
     1},
    {"LiveGraphThatRecords", kLiveTsGraph, [](auto&) { return 0; }, "", 0},
};

std::string WithPort(std::string text, int port)
{
    for (std::size_t at = text.find("PORT"); at != std::string::npos; at = text.find("PORT", at))
        text.replace(at, 4, std::to_string(port));
    return text;
}

class GraphTrySources : public ::testing::TestWithParam<SourceCase> {};

TEST_KIND(GraphTrySources, system);
TEST_P(GraphTrySources, TheFirstLineNamesTheSourceAndWhatHappened)
{
    const SourceCase& c = GetParam();
    std::unique_ptr<TLoopbackListener> party;
    const int port = c.party(party);
    TempDir dir;
    SaveGraph(dir / "try.grf", WithPort(c.description, port));

    const ProgramOutput result = RunGraphTool({"try", dir / "try.grf", "1"});

    EXPECT_EQ(result.status, c.status) << result.out << result.err;
    std::string first;
    for (const std::string& line : TextLines(result.err))
        if (line.starts_with("larkspan-graph: ")) {
            first = line;
            break;
        }
    const std::string expected = WithPort(c.firstLine, port);
    const std::size_t gap = expected.find("...");
    if (gap == std::string::npos) {
        EXPECT_EQ(first, expected) << result.err;
    } else {
        EXPECT_TRUE(first.starts_with(expected.substr(0, gap))) << first;
        EXPECT_TRUE(first.ends_with(expected.substr(gap + 3))) << first;
    }
}

INSTANTIATE_TEST_SUITE_P(Sources, GraphTrySources, ::testing::ValuesIn(kSources),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
