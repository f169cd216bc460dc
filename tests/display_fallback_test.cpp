// SPDX-License-Identifier: GPL-2.0-or-later
// A display the toolkit cannot use never keeps the server from serving: a
// platform asked for whose plugin is missing or whose display refuses is
// named in one line, and the server listens, records and ends on SIGTERM
// as it does without a display. Nor does a missing XDG_RUNTIME_DIR bring
// the toolkit's note about it.
#include "tests/support/FileSize.h"
#include "tests/support/GraphFile.h"
#include "tests/support/LogLines.h"
#include "tests/support/MediaFile.h"
#include "tests/support/Process.h"
#include "tests/support/Programs.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestKind.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>

using namespace larkspan::test;

namespace {

// An X11 display number that no server on this machine has taken.
std::string FreeX11Display()
{
    for (int n = 9700;; ++n)
        if (!std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(n)) &&
            !std::filesystem::exists("/tmp/.X" + std::to_string(n) + "-lock"))
            return ":" + std::to_string(n);
}

struct DisplayCase {
    const char* name;
    std::vector<std::string> environment;
    std::vector<std::string> arguments;
    // The platform the line names; empty: no line at all.
    std::string platform;
};

const std::string kNoX = FreeX11Display();

const DisplayCase kDisplays[] = {
    {"WaylandAskedWithoutItsPlugin",
     {"QT_QPA_PLATFORM=wayland", "WAYLAND_DISPLAY=larkspan-test-no-such-display"},
     {},
     "wayland"},
    {"X11WithoutAServer", {"DISPLAY=" + kNoX}, {}, "xcb"},
    {"X11AskedByTheToolkitsOptionWithoutAServer", {"DISPLAY=" + kNoX}, {"-platform", "xcb"}, "xcb"},
    {"NoDisplayAtAll", {}, {}, ""},
};

class DisplayFallback : public ::testing::TestWithParam<DisplayCase> {};

TEST_KIND(DisplayFallback, system);
TEST_P(DisplayFallback, TheServerNamesItOnceListensRecordsAndEndsWithStatus0)
{
    const DisplayCase& c = GetParam();
    const TempDir graphs;
    SaveGraph(graphs / "live.grf", kLiveTsGraph);
    std::vector<std::string> environment = c.environment;
    environment.push_back("XDG_RUNTIME_DIR=");
    ServerProcess server(ServerStart{.iniRest = "[Graph]\nFileName=" + graphs / "live.grf" + "\n",
                                     .environment = environment,
                                     .arguments = c.arguments});
    Client scheduler(server.Port());
    const std::string file = graphs / "rec.ts";
    EXPECT_EQ(scheduler.Command(Start(file), kCommandBound), "OK");
    EXPECT_TRUE(WaitForFileSize(file, 1, std::chrono::seconds(10))) << server.Log();
    EXPECT_EQ(scheduler.Command("STOP", kCommandBound), "OK");
    EXPECT_EQ(server.Stop(SIGTERM), 0) << server.Log();

    const std::vector<std::string> lines = TextLines(server.Log());
    const std::string named = "No display for the tray icon: the toolkit's platform \"" + c.platform +
                              "\" cannot be used (";
    const auto said = std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
        return line.starts_with(named) && line.ends_with("); the server serves without a tray icon");
    });
    const auto anyDisplayLine = std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
        return line.starts_with("No display for the tray icon") || line.starts_with("qt.qpa");
    });
    EXPECT_EQ(said, c.platform.empty() ? 0 : 1) << server.Log();
    EXPECT_EQ(anyDisplayLine, said) << server.Log();
    EXPECT_FALSE(Has(server.Log(), "QStandardPaths")) << server.Log();
}

INSTANTIATE_TEST_SUITE_P(Displays, DisplayFallback, ::testing::ValuesIn(kDisplays),
                         [](const auto& info) { return std::string(info.param.name); });

// The check and the graph tool start no server, and say nothing of the
// runtime directory either.
TEST_KIND(DisplayFallbackTools, system);
TEST(DisplayFallbackTools, ACheckWithoutRuntimeDirectoryHasNoToolkitNote)
{
    TempDir dir;
    WriteFile(dir / "a.ini", "[System]\nPort=7000\n");
    std::string err;
    const int status = RunProgram({"env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR=",
                                   LarkspanProgram(), "--ini", dir / "a.ini", "--print-config"},
                                  nullptr, &err);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(err, "");
}

}  // namespace
