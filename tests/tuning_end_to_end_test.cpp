// SPDX-License-Identifier: GPL-2.0-or-later
// Tuning through the real binary: a START sends the channel to a Girder
// server and runs the tuner program before it answers; whatever goes wrong
// is one line in the log and the scheduler still gets its OK.
#include "tests/support/FakeGirderServer.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TestKind.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace larkspan::test;

namespace {

// Starts the server on ini text built for each test, sends it one START over a client connection,
// and checks the reply, the log and what each tuning output received. GirderIni gives the Girder
// section and ends in a newline, so a test can append an ExeTuner section to it. The success test
// turns both outputs on, while each failure case sets up just the one it breaks.
std::string GirderIni(int port, const std::string& password, bool individual)
{
    return "[Girder]\nUseGirder=1\nGirderHost=127.0.0.1\nGirderPort=" + std::to_string(port) +
           "\nGirderPassword=" + password + "\nGirderPrefix=P\nGirderIndividualNumbers=" + (individual ? "1" : "0") +
           "\nGirderInterNumberTimeSpacing=10\n";
}

std::string WriteTuner(const TempDir& dir)
{
    const std::string path = dir / "tune.sh";
    // The script writes its arguments beside itself, found through $0, so the result lands in the
    // test's own directory whatever the server's working directory is.
    WriteFile(path, "#!/bin/sh\necho \"$@\" > \"$(dirname \"$0\")/tuned\"\n");
    ::chmod(path.c_str(), 0755);
    return path;
}

TEST_KIND(TuningEndToEnd, system, threads);
TEST(TuningEndToEnd, StartSendsTheChannelToGirderThenRunsTheTuner)
{
    TFakeGirderServer girder;
    TempDir tunerDir;
    const std::string tuner = WriteTuner(tunerDir);
    ServerProcess server(GirderIni(girder.Port(), "secret", true) + "[ExeTuner]\nUseExeTuner=1\nExeTunerPath=" + tuner + "\n");
    Client c(server.Port());
    ASSERT_EQ(c.Command("START |12|x|" + (tunerDir / "a.ts") + "|y|"), "OK");
    // The tuner has run before the reply.
    EXPECT_EQ(ReadFile(tunerDir / "tuned"), "12\n");
    const auto received = girder.Received();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_TRUE(received[0].starts_with("pqwccpbptbou\n")) << received[0];
    // With individual numbers on, channel 12 goes out digit by digit, each behind the prefix P,
    // and a bare P closes it: P1, P2, P.
    EXPECT_TRUE(received[0].ends_with("\nP1\nP2\nP\n")) << received[0];
}

// Failures of either output never cost the scheduler its reply.
struct FailureCase {
    const char* name;
    // A function, because the directory and the port exist only once the test body runs, long
    // after the cases are registered.
    std::function<std::string(const TempDir&, int girderPort)> ini;
    const char* logged;
};

class TuningFailures : public ::testing::TestWithParam<FailureCase> {};

TEST_KIND(TuningFailures, system, threads);
TEST_P(TuningFailures, AreOneLineAndStillAnsweredOk)
{
    TGirderScript refuse;
    refuse.verdict = "Accept\n";
    // Only PasswordRefused uses this server's port; the other two cases ignore it.
    TFakeGirderServer girder(refuse);
    TempDir dir;
    ServerProcess server(GetParam().ini(dir, girder.Port()));
    Client c(server.Port());
    ASSERT_EQ(c.Command("START |7|x|" + (dir / "a.ts") + "|y|"), "OK");
    EXPECT_TRUE(server.WaitForLog(GetParam().logged)) << server.Log();
    // A second command on the same connection shows that the server outlived the failure.
    EXPECT_EQ(c.Command("NOOP"), "OK");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TuningFailures,
    ::testing::Values(
        FailureCase{"GirderUnreachable",
                    [](const TempDir&, int) { return GirderIni(RefusingPort(), "secret", false); }, "Girder error: "},
        FailureCase{"PasswordRefused", [](const TempDir&, int port) { return GirderIni(port, "wrong", false); },
                    "Girder does not accept password."},
        FailureCase{"TunerMissing",
                    [](const TempDir& dir, int) {
                        return "[ExeTuner]\nUseExeTuner=1\nExeTunerPath=" + (dir / "no-such-tuner") + "\n";
                    },
                    " CreateProcess failed: \nNo such file or directory"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
