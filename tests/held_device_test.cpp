// SPDX-License-Identifier: GPL-2.0-or-later
// A device that an earlier, let-go pipeline still holds, with the real
// server:
// - a FIFO whose writer comes only after START, STOP and START again: the
//   let-go pipeline never cuts the writer off, and the second recording gets
//   everything it sends, whether it then closes or stalls;
// - STARTs on sources that name no device (a URI, a socket whose listener's
//   backlog is full) stack no blocked pipelines: one at most per server.
#include "platform/os/UniqueFd.h"
#include "tests/support/Fifo.h"
#include "tests/support/FifoWriter.h"
#include "tests/support/FileSize.h"
#include "tests/support/GraphFile.h"
#include "tests/support/LogLines.h"
#include "tests/support/ProcessInfo.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestKind.h"
#include "tests/support/Waiting.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <thread>
#include <vector>

using namespace larkspan::test;

namespace {

using Clock = std::chrono::steady_clock;

// The server on a graph of its own, with its pipeline bounds shortened.
struct HeldDeviceRecorder {
    HeldDeviceRecorder(const std::string& description, const std::string& bounds)
        : server(ServerStart{.iniRest = Ini(description),
                             .environment = {"LARKSPAN_TEST_PIPELINE_BOUNDS=" + bounds}}),
          client(server.Port())
    {
    }

    std::string Ini(const std::string& description) const
    {
        SaveGraph(graphs / "rec.grf", description);
        return "[Graph]\nFileName=" + (graphs / "rec.grf") + "\nResumeAfterSourceError=0\n";
    }

    TempDir graphs;
    TempDir out;
    ServerProcess server;
    Client client;
};

std::size_t Count(const std::string& text, const std::string& what)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++count;
    return count;
}

// ---------------------------------------------------------------------------
// A FIFO held by a let-go pipeline: the writer comes a second after the
// second START.

struct LateWriterCase {
    const char* name;
    TFifoWriter::TAfter after;
};

void PrintTo(const LateWriterCase& c, std::ostream* out)
{
    *out << c.name;
}

const LateWriterCase kLateWriters[] = {
    {"WriterThatCloses", TFifoWriter::TAfter::Close},
    {"WriterThatStalls", TFifoWriter::TAfter::Stall},
};

// 700 KiB: whole blocks of the source's reads (a block it has begun stays
// in its read until it is full).
constexpr std::size_t kSent = 700 * 1024;

class LetGoFifo : public ::testing::TestWithParam<LateWriterCase> {};

TEST_KIND(LetGoFifo, system);
TEST_P(LetGoFifo, TheWriterIsNeverCutOffAndTheSecondRecordingGetsWhatItSends)
{
    const LateWriterCase& c = GetParam();
    TempDir devices;
    const std::string fifo = devices / "dvr0";
    MakeFifo(fifo);
    HeldDeviceRecorder r("filesrc location=" + fifo + " ! filesink name=dump", "stateChange=1000,drain=1000");
    const std::string first = r.out / "first.ts";
    const std::string second = r.out / "second.ts";

    ASSERT_EQ(r.client.Command(Start(first), kCommandBound), "OK");
    ASSERT_EQ(r.client.Command("STOP", kCommandBound), "OK");
    ASSERT_EQ(r.client.Command(Start(second), kCommandBound), "OK");
    std::this_thread::sleep_for(1s);  // the scene: a writer that comes late
    std::string data(kSent, '\0');
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>('a' + i % 26);
    auto writer = std::make_unique<TFifoWriter>(fifo, data, c.after);

    // Everything is sent, and read by the time the STOP has drained.
    EXPECT_TRUE(WaitUntil(
        [&] { return writer->Written() == static_cast<std::int64_t>(kSent) || writer->CutOff(); }, 20s))
        << writer->Written() << " sent, " << second << " holds " << FileSize(second) << " bytes\n"
        << r.server.Log();
    EXPECT_FALSE(writer->CutOff()) << "the writer was cut off after " << writer->Written() << " bytes\n"
                                   << r.server.Log();
    // What the FIFO still holds is read before the STOP: a STOP ends the
    // recording where it is, and a slow machine may not have read it yet.
    EXPECT_TRUE(WaitUntil(
        [&] { return std::stoll(r.client.Command("GET_SIZE", kCommandBound)) >= static_cast<std::int64_t>(kSent); },
        20s, 50ms))
        << r.server.Log();
    EXPECT_EQ(r.client.Command("STOP", kCommandBound), "OK");
    writer.reset();
    EXPECT_EQ(FileSize(second), static_cast<std::int64_t>(kSent)) << r.server.Log();
    EXPECT_EQ(FileSize(first), 0);
}

INSTANTIATE_TEST_SUITE_P(HeldDevice, LetGoFifo, ::testing::ValuesIn(kLateWriters),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Sources without a device property, each START blocked in its source.

// A loopback listener that never accepts, its backlog filled, so that a
// further connect waits for its answer (the SYN is dropped and sent again).
class FullBacklog {
public:
    FullBacklog()
    {
        listener_ = UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (!listener_ || ::bind(listener_.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_.Get(), 0) != 0 ||
            ::getsockname(listener_.Get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("cannot listen on the loopback");
        port_ = ntohs(address.sin_port);
        // Connections until one no longer completes at once: the queue is full.
        for (int i = 0; i < 8; ++i) {
            UniqueFd client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
            const int done = ::connect(client.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
            pollfd p{client.Get(), POLLOUT, 0};
            const bool connected = done == 0 || ::poll(&p, 1, 300) == 1;
            clients_.push_back(std::move(client));
            if (!connected)
                return;
        }
        throw std::runtime_error("the loopback listener's backlog does not fill");
    }

    int Port() const { return port_; }

private:
    UniqueFd listener_;
    std::vector<UniqueFd> clients_;
    int port_ = 0;
};

enum class Blocked { UriOnAFifo, SocketToAFullBacklog };

struct BlockedSourceCase {
    const char* name;
    Blocked source;
};

void PrintTo(const BlockedSourceCase& c, std::ostream* out)
{
    *out << c.name;
}

const BlockedSourceCase kBlockedSources[] = {
    {"UriOnAFifo", Blocked::UriOnAFifo},
    {"SocketToAFullBacklog", Blocked::SocketToAFullBacklog},
};

constexpr int kBlockedStarts = 20;
// Threads and descriptors the server may add over the STARTs (its own
// helpers, a connection), beyond what the first blocked pipeline holds.
constexpr long kBlockedSlack = 10;

class OneBlockedPipeline : public ::testing::TestWithParam<BlockedSourceCase> {};

TEST_KIND(OneBlockedPipeline, system);
TEST_P(OneBlockedPipeline, StartsOnASourceWithoutADeviceStackNoBlockedPipelines)
{
    const BlockedSourceCase& c = GetParam();
    TempDir devices;
    const std::string fifo = devices / "dvr0";
    MakeFifo(fifo);
    std::unique_ptr<FullBacklog> backlog;
    std::string source;
    if (c.source == Blocked::UriOnAFifo) {
        source = "urisourcebin uri=file://" + fifo;
    } else {
        backlog = std::make_unique<FullBacklog>();
        source = "tcpclientsrc host=127.0.0.1 port=" + std::to_string(backlog->Port());
    }
    HeldDeviceRecorder r(source + " ! filesink name=dump", "stateChange=100,drain=100,finish=100");
    const pid_t pid = r.server.Pid();

    ASSERT_EQ(r.client.Command(Start(r.out / "show0.ts"), kCommandBound), "OK");
    ASSERT_EQ(r.client.Command("NOOP"), "OK");
    const long threads = StatusValue(pid, "Threads");
    const int descriptors = OpenDescriptors(pid);
    for (int i = 1; i < kBlockedStarts; ++i) {
        ASSERT_EQ(r.client.Command(Start(r.out / ("show" + std::to_string(i) + ".ts")), kCommandBound), "OK")
            << "START " << i << "\n" << r.server.Log();
        ASSERT_EQ(r.client.Command("NOOP"), "OK") << "after START " << i;
    }
    EXPECT_LE(StatusValue(pid, "Threads"), threads + kBlockedSlack) << r.server.Log();
    EXPECT_LE(OpenDescriptors(pid), descriptors + kBlockedSlack) << r.server.Log();
    const std::string log = r.server.Log();
    if (c.source == Blocked::SocketToAFullBacklog) {
        // Nothing can release a connect: the later STARTs wait for it.
        EXPECT_GE(Count(log, "is still held by an earlier run"), static_cast<std::size_t>(kBlockedStarts - 2)) << log;
        EXPECT_LE(Count(log, "Still opening after"), 2u) << log;
    }
    EXPECT_EQ(r.client.Command("STOP", kCommandBound), "OK");
    // Whatever still waits in its open on the FIFO returns, so that the
    // server ends at once.
    const UniqueFd writer = OpenWriteEndNow(fifo);
}

INSTANTIATE_TEST_SUITE_P(HeldDevice, OneBlockedPipeline, ::testing::ValuesIn(kBlockedSources),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
