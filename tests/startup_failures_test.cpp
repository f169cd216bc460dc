// SPDX-License-Identifier: GPL-2.0-or-later
// What the real program does when start-up meets a taken port or a graph
// file that cannot be loaded: a log line that names the port or the file and
// the cause; without a listener it ends with status 1, otherwise it serves.
#include "platform/storage/CompoundFileWriter.h"
#include "tests/support/PortHolder.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TestKind.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>

using namespace larkspan::test;

namespace {

struct TakenPortCase {
    const char* what;
    bool reuseAddress;
    // In host byte order, as the INADDR_ constants are: INADDR_LOOPBACK is 0x7f000001.
    in_addr_t address;
};

class TakenPort : public ::testing::TestWithParam<TakenPortCase> {};

TEST_KIND(TakenPort, system);
TEST_P(TakenPort, IsLoggedWithItsCauseAndEndsTheProgramWithStatus1)
{
    const PortHolder other(GetParam().reuseAddress, GetParam().address);
    const std::string port = std::to_string(other.Port());
    ServerProcess server(ServerStart{.iniRest = "[System]\nPort=" + port + "\n", .portInIni = false, .awaitListening = false});
    EXPECT_EQ(server.WaitForExit(10s), 1) << server.Log();
    EXPECT_NE(server.Log().find("Start-up stopped: Cannot listen on port " + port + ": Address already in use\n"),
              std::string::npos)
        << server.Log();
}

// The what text ends each test's name, so it must be unique in the list and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(StartUp, TakenPort,
                         ::testing::Values(TakenPortCase{"AllAddresses", false, INADDR_ANY},
                                           TakenPortCase{"AllAddressesWithReuse", true, INADDR_ANY},
                                           TakenPortCase{"LoopbackWithReuse", true, INADDR_LOOPBACK}),
                         [](const auto& info) { return std::string(info.param.what); });

struct BadGraphCase {
    const char* what;
    // Prepares the path before the server starts; leaving it without a file is a case too.
    std::function<void(const std::string& path)> make;
    // Must match everything between the colon after the quoted path and the end of the log line.
    std::string cause;
};

class BadGraphFile : public ::testing::TestWithParam<BadGraphCase> {};

TEST_KIND(BadGraphFile, system);
TEST_P(BadGraphFile, IsNamedWithItsCauseAndTheServerServesOn)
{
    const TempDir graphs;
    const std::string path = graphs / "capture.grf";
    GetParam().make(path);
    // The code's text as before, then the file and the cause.
    EXPECT_TRUE(ServesOnRefusingGraph(path, GetParam().cause));
}

INSTANTIATE_TEST_SUITE_P(
    StartUp, BadGraphFile,
    ::testing::Values(
        BadGraphCase{"Missing", [](const std::string&) {}, "No such file or directory"},
        BadGraphCase{"TextFile", [](const std::string& p) { WriteFile(p, "videotestsrc ! filesink name=dump\n"); },
                     "it is not a compound file (graph files are written by \"larkspan-graph save\")"},
        BadGraphCase{"NoGraphStream",
                     [](const std::string& p) { ASSERT_EQ(WriteCompoundFile(p, "Contents", "fakesrc ! filesink"), S_OK); },
                     "it holds no stream \"ActiveMovieGraph\""}),
    [](const auto& info) { return std::string(info.param.what); });

}  // namespace
