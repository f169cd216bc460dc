// SPDX-License-Identifier: GPL-2.0-or-later
// A NUL byte in a name the system would cut there: START and SWITCH with
// such a file name are refused (logged, "OK" as a failed START gets, nothing
// recorded), and an INI value with one stops start-up. The earlier recording
// into the shorter name stays as it was.
#include "tests/support/MediaFile.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TestKind.h"

#include <gtest/gtest.h>

#include <thread>

using namespace larkspan::test;

namespace {

// Starts a server process and sends it commands through a Client, with a NUL in the middle of a
// name. The parameterised test finishes one recording, sends a command built from that recording's
// name, then checks the log, the file's size and GET_SIZE. Another test sends such a SWITCH while
// a recording is still running, and two more put the NUL into the INI text and expect the process
// to exit with 1.
struct NulRefusedCase {
    const char* name;
    // The command, from the name of the earlier recording.
    std::string (*command)(const std::string& shorter);
    std::string logged;
};

// The NUL is added as std::string(1, '\0') because a plain literal is read only up to its first
// NUL, so "\0.part" would append nothing. For show.ts the first two rows send show.ts, NUL, .part;
// the third leaves the file name whole and puts the NUL between 5 and 9 in the channel.
const NulRefusedCase kRefused[] = {
    {"Start", [](const std::string& shorter) { return Start(shorter + std::string(1, '\0') + ".part"); },
     "START refused: the file name holds a NUL byte"},
    {"Switch", [](const std::string& shorter) { return "SWITCH 7|" + shorter + std::string(1, '\0') + ".part"; },
     "SWITCH refused: the file name holds a NUL byte"},
    {"StartChannel", [](const std::string& shorter) { return "START |5" + std::string(1, '\0') + "9|x|" + shorter + "|y|"; },
     "START refused: the channel holds a NUL byte"},
};

class NulInName : public ::testing::TestWithParam<NulRefusedCase> {};

TEST_KIND(NulInName, system);
TEST_P(NulInName, IsRefusedAndTheShorterNamesRecordingIsUntouched)
{
    TempDir graphDir, out;
    SaveGraph(graphDir / "rec.grf", kLiveTsGraph);
    ServerProcess server("[Graph]\nFileName=" + (graphDir / "rec.grf") + "\n");
    Client c(server.Port());
    const std::string shorter = out / "show.ts";
    ASSERT_EQ(c.Command(Start(shorter)), "OK");
    ASSERT_TRUE(WaitForFileSize(shorter, 50000, std::chrono::seconds(20)));
    ASSERT_EQ(c.Command("STOP"), "OK");
    // Read only after STOP has been answered, so that this size is final and any later difference
    // comes from the refused command.
    const std::int64_t recorded = FileSize(shorter);

    // The answer is OK for a refusal too, so only the log line below tells that the command was
    // refused.
    EXPECT_EQ(c.Command(GetParam().command(shorter)), "OK");
    EXPECT_TRUE(server.WaitForLog(GetParam().logged + "\n")) << server.Log();
    EXPECT_EQ(c.Command("NOOP"), "OK");
    // A recording started now would have emptied the file at once and grown it.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(FileSize(shorter), recorded);
    EXPECT_EQ(c.Command("GET_SIZE"), std::to_string(recorded));
}

INSTANTIATE_TEST_SUITE_P(Commands, NulInName, ::testing::ValuesIn(kRefused),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(NulInName, ASwitchIsRefusedWhileRecordingAndTheRecordingGoesOn)
{
    TempDir graphDir, out;
    SaveGraph(graphDir / "rec.grf", kLiveTsGraph);
    ServerProcess server("[Graph]\nFileName=" + (graphDir / "rec.grf") + "\n");
    Client c(server.Port());
    ASSERT_EQ(c.Command(Start(out / "a.ts")), "OK");
    ASSERT_TRUE(WaitForFileSize(out / "a.ts", 50000, std::chrono::seconds(20)));
    EXPECT_EQ(c.Command("SWITCH 7|" + (out / "a.ts") + std::string(1, '\0') + "x"), "OK");
    EXPECT_TRUE(server.WaitForLog("SWITCH refused: the file name holds a NUL byte\n"));
    // Taken after the refusal is in the log: the 20000 further bytes must then have been written
    // after it.
    const std::int64_t size = FileSize(out / "a.ts");
    EXPECT_TRUE(WaitForFileSize(out / "a.ts", size + 20000, std::chrono::seconds(20)));
    EXPECT_EQ(c.Command("STOP"), "OK");
}

TEST_KIND(NulInIniValue, system);
TEST(NulInIniValue, StopsStartUpInsteadOfReadingTheShorterName)
{
    TempDir graphDir;
    SaveGraph(graphDir / "fs.grf", kLiveTsGraph);
    // The server is expected to exit during start-up, so the helper must not wait for it to
    // listen.
    ServerProcess server(ServerStart{.iniRest = "[Graph]\nFileName=" + (graphDir / "fs.grf") + std::string(1, '\0') +
                                                ".evil\n",
                                     .awaitListening = false});
    EXPECT_EQ(server.WaitForExit(10s), 1) << server.Log();
    EXPECT_NE(server.Log().find("Start-up stopped: The INI value Graph/FileName holds a NUL byte\n"),
              std::string::npos)
        << server.Log();
}

TEST(NulInIniValue, InANumberStopsStartUpInsteadOfTakingTheDefault)
{
    // The value is 0, NUL, 7: a reader that stopped at the NUL would see a valid 0. This case
    // writes the Port line itself, hence portInIni = false.
    ServerProcess server(ServerStart{.iniRest = "[System]\nPort=0" + std::string(1, '\0') + "7\n",
                                     .portInIni = false,
                                     .awaitListening = false});
    EXPECT_EQ(server.WaitForExit(10s), 1) << server.Log();
    EXPECT_NE(server.Log().find("Start-up stopped: The INI value System/Port holds a NUL byte\n"), std::string::npos)
        << server.Log();
}

}  // namespace
