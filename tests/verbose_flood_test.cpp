// SPDX-License-Identifier: GPL-2.0-or-later
// A verbose flood: many connections sending lines of the most a line may
// hold, with "Show debug info" on. The Debug window takes them in batches
// and cut, so a NOOP on another connection is answered promptly throughout,
// and the server's memory stays bounded.
#include "platform/net/LineBuffer.h"
#include "tests/support/LogLines.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TestKind.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <string>
#include <memory>
#include <thread>
#include <vector>

using namespace larkspan::test;

namespace {

// The most resident memory the server may reach. AddressSanitizer keeps
// freed memory in quarantine for a while, and its shadow grows with what
// was ever allocated.
constexpr long kPeakBoundKiB = 256 * 1024;
constexpr long kSanitizedPeakBoundKiB = 768 * 1024;

// The server runs under AddressSanitizer (the programs of the sanitizer
// tree, whichever tree built this test program).
bool UnderAddressSanitizer(pid_t pid)
{
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    for (std::string line; std::getline(maps, line);)
        if (line.find("/libasan.so") != std::string::npos)
            return true;
    return false;
}

// The most resident memory the process has had, in KiB (VmHWM).
long PeakResidentKiB(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string key;
    while (status >> key) {
        if (key == "VmHWM:") {
            long kib = 0;
            status >> kib;
            return kib;
        }
        std::getline(status, key);
    }
    return -1;
}

TEST_KIND(VerboseFlood, busy);
TEST(VerboseFlood, ANoopOnAnotherConnectionIsAnsweredThroughoutAndMemoryStaysBounded)
{
    constexpr int kConnections = 32;
    constexpr int kLinesEach = 12;
    ServerProcess server(ServerStart{.arguments = {"--verbose"}});
    const bool sanitized = UnderAddressSanitizer(server.Pid());
    // Each NOOP waits at most this long; the flood held the main thread for
    // tens of seconds before the window took its lines in cut batches.
    // Under the sanitizer every line costs several times as much.
    const auto noopBound = sanitized ? 10s : 2s;
    const int port = server.Port();
    // The connections are made one by one, each answered once, as
    // schedulers come: the server's listen queue holds 5, and 32 connects
    // at once on a loaded machine outran it.
    std::vector<std::unique_ptr<Client>> floods;
    for (int i = 0; i < kConnections; ++i) {
        floods.push_back(std::make_unique<Client>(port));
        ASSERT_EQ(floods.back()->Command("NOOP", 60s), "OK");
    }
    // The log must be read as it comes: a full pipe would hold up every line.
    std::atomic<bool> flooding = true;
    std::thread reader([&] {
        while (flooding)
            server.WaitForLog("\nFLOOD DONE", 50ms);
    });

    std::vector<std::thread> senders;
    std::atomic<int> sent = 0;
    std::atomic<int> finished = 0;  // senders that ended, well or not
    std::atomic<bool> failed = false;
    for (int i = 0; i < kConnections; ++i)
        senders.emplace_back([&, i] {
            try {
                Client& flood = *floods[static_cast<std::size_t>(i)];
                std::string line = "FLOOD " + std::to_string(i) + " ";
                line.resize(kMaxLineBytes, 'x');
                for (int n = 0; n < kLinesEach; ++n) {
                    flood.Send(line + "\n");
                    ++sent;
                }
                EXPECT_EQ(flood.Command("NOOP", 120s), "OK");  // every line has been handled
            } catch (const std::exception& e) {
                ADD_FAILURE() << "flood connection " << i << ": " << e.what();
                failed = true;
            }
            ++finished;
        });

    Client probe(port);
    int answered = 0;
    // Answered while the lines are sent (the server takes them as they come).
    while ((sent < kConnections * kLinesEach && finished < kConnections) || answered < 3) {
        EXPECT_NO_THROW(EXPECT_EQ(probe.Command("NOOP", noopBound), "OK")) << "after " << sent << " lines";
        ++answered;
    }
    for (std::thread& sender : senders)
        sender.join();
    if (failed) {
        // The server's own lines say why; the flood's lines are left out.
        std::string why;
        for (const std::string& line : TextLines(server.Log()))
            if (!Has(line, "FLOOD "))
                why += line + "\n";
        ADD_FAILURE() << "the server " << (server.Running() ? "runs" : "has ended") << "; its log without the flood:\n"
                      << why;
    }
    EXPECT_EQ(probe.Command("NOOP", noopBound), "OK");
    flooding = false;
    reader.join();

    // The lines (over 24 MiB) come and go; the log and the window keep their bounds.
    const long peak = PeakResidentKiB(server.Pid());
    EXPECT_GT(peak, 0);
    EXPECT_LT(peak, sanitized ? kSanitizedPeakBoundKiB : kPeakBoundKiB) << "KiB";
}

}  // namespace
