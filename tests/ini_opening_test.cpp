// SPDX-License-Identifier: GPL-2.0-or-later
// --ini FILE opens FILE as given: through a symbolic link and "..", the
// file the kernel finds is read and graph names are found beside it; a
// FIFO, a device or a file over the bound ends start-up with a message and
// status 1 at once instead of hanging or filling memory.
#include "tests/support/MediaFile.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TestKind.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

using namespace larkspan::test;
namespace fs = std::filesystem;

namespace {

TEST_KIND(IniOption, system);
TEST(IniOption, ThroughASymlinkedDirectoryAndDotDotTheKernelsFileIsRead)
{
    TempDir tree, out;
    fs::create_directories(tree / "real/sub");
    fs::create_directories(tree / "cfg");
    fs::create_directory_symlink("../real/sub", tree / "cfg/lnk");
    SaveGraph(tree / "real/rec.grf", kLiveTsGraph);
    WriteFile(tree / "real/a.ini", "[System]\nPort=0\n[Graph]\nFileName=rec.grf\n");
    // What tidying the name as text would read instead.
    WriteFile(tree / "cfg/a.ini", "[System]\nPort=0\n[Graph]\nFileName=decoy.grf\n");

    ServerProcess server(ServerStart{.arguments = {"--ini", tree / "cfg/lnk/../a.ini"}});
    Client c(server.Port());
    ASSERT_EQ(c.Command("START |5|x|" + (out / "a.ts") + "|y|"), "OK");
    EXPECT_TRUE(WaitForFileSize(out / "a.ts", 50000, std::chrono::seconds(20))) << server.Log();
    EXPECT_EQ(c.Command("STOP"), "OK");
    EXPECT_EQ(server.Log().find("decoy"), std::string::npos) << server.Log();
}

struct UnreadableCase {
    const char* name;
    void (*make)(const std::string& path);  // makes what path names; nothing for a path given as it is
    std::string path;                       // relative to the test's directory, or absolute
    std::string why;
};

const UnreadableCase kUnreadable[] = {
    {"Fifo", [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }, "a.ini", "not a regular file"},
    {"DevZero", nullptr, "/dev/zero", "not a regular file"},
    {"TwoMiB",
     [](const std::string& path) { WriteFile(path, "[System]\nPort=0\n" + std::string(2 * 1024 * 1024, ';')); },
     "a.ini", "larger than 1 MiB"},
    {"Directory", [](const std::string& path) { fs::create_directory(path); }, "a.ini", "Is a directory"},
};

class UnreadableIni : public ::testing::TestWithParam<UnreadableCase> {};

TEST_KIND(UnreadableIni, system);
TEST_P(UnreadableIni, EndsStartUpWithAMessageAndStatus1)
{
    TempDir dir;
    const UnreadableCase& c = GetParam();
    const std::string path = c.path.starts_with('/') ? c.path : dir / c.path;
    if (c.make)
        c.make(path);
    ServerProcess server(ServerStart{.awaitListening = false, .arguments = {"--ini", path}});
    EXPECT_EQ(server.WaitForExit(10s), 1) << server.Log();
    EXPECT_NE(server.Log().find("Start-up stopped: Cannot read the INI file \"" + path + "\": " + c.why + "\n"),
              std::string::npos)
        << server.Log();
}

INSTANTIATE_TEST_SUITE_P(Files, UnreadableIni, ::testing::ValuesIn(kUnreadable),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
