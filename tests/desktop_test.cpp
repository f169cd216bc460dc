// The real program on a real X desktop (Xvfb) with a tray host: the icon,
// its menu, the debug window, and Exit. Skips when Xvfb or trayer cannot run.
// With LARKSPAN_SCREENSHOT_DIR set, it leaves pictures of the menu and the
// debug window there.
#include "platform/rot/RotViewer.h"
#include "tests/support/MediaFile.h"
#include "tests/support/RotSandbox.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/XDesktop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>

using namespace larkspan::test;

namespace {

bool IsIcon(const XWindow& w)
{
    return w.inTray && w.resClass == "larkspan" && w.viewable;
}

bool IsMenu(const XWindow& w)
{
    return w.overrideRedirect && !w.inTray && w.type != "_NET_WM_WINDOW_TYPE_TOOLTIP" && w.resClass == "larkspan" &&
           w.viewable;
}

bool IsDebugWindow(const XWindow& w)
{
    return w.name == "Debug" && w.resClass == "larkspan" && w.viewable;
}

std::unique_ptr<XDesktop> StartDesktop(bool withTray, std::string& reason)
{
    try {
        return std::make_unique<XDesktop>(withTray);
    } catch (const XDesktopUnavailable& e) {
        reason = e.what();
        return nullptr;
    }
}

// The memo's text cursor blinks, so a window that does not change shows one
// of a few pictures; these are collected over a couple of blinks.
std::vector<std::vector<std::uint8_t>> Pictures(XDesktop& desktop, const XWindow& window)
{
    std::vector<std::vector<std::uint8_t>> seen;
    for (int i = 0; i < 25; ++i) {
        auto picture = desktop.Capture(window);
        if (std::find(seen.begin(), seen.end(), picture) == seen.end())
            seen.push_back(std::move(picture));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return seen;
}

bool ShowsOneOf(XDesktop& desktop, const XWindow& window, const std::vector<std::vector<std::uint8_t>>& pictures)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        const auto picture = desktop.Capture(window);
        if (std::find(pictures.begin(), pictures.end(), picture) != pictures.end())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

std::optional<XWindow> OpenMenu(XDesktop& desktop, const XWindow& icon)
{
    desktop.Click(icon, icon.width / 2, icon.height / 2, 3);
    return desktop.WaitForWindow(IsMenu);
}

void Screenshot(XDesktop& desktop, const char* file, int x, int y, int width, int height)
{
    if (const char* dir = std::getenv("LARKSPAN_SCREENSHOT_DIR")) {
        EXPECT_TRUE(desktop.Screenshot(std::string(dir) + "/" + file, std::max(0, x), std::max(0, y), width, height));
    }
}

}  // namespace

TEST(Desktop, TrayIconMenuDebugWindowAndExit)
{
    std::string reason;
    auto desktop = StartDesktop(true, reason);
    if (!desktop)
        GTEST_SKIP() << reason;
    RotSandbox table;
    TempDir graphDir;
    SaveGraph(graphDir / "g.grf",
              "videotestsrc is-live=true ! video/x-raw,width=16,height=16,framerate=5/1 ! filesink name=dump");
    ServerProcess server("[Graph]\nFileName=" + (graphDir / "g.grf") + "\n", true,
                         {desktop->Environment(), table.Environment()});

    const auto icon = desktop->WaitForWindow(IsIcon);
    ASSERT_TRUE(icon) << "no icon in the tray; log:\n" << server.Log();

    // Left and double clicks do nothing. The X server delivers the clicks in
    // order, so once the right-click's menu is up they have been handled.
    desktop->Click(*icon, icon->width / 2, icon->height / 2, 1);
    desktop->Click(*icon, icon->width / 2, icon->height / 2, 1);
    desktop->Click(*icon, icon->width / 2, icon->height / 2, 1);
    auto menu = OpenMenu(*desktop, *icon);
    ASSERT_TRUE(menu) << "no menu after a right-click";
    const auto windows = desktop->Windows();
    EXPECT_EQ(std::count_if(windows.begin(), windows.end(), IsMenu), 1);
    EXPECT_EQ(std::count_if(windows.begin(), windows.end(), IsDebugWindow), 0);
    // Its top edge is at the cursor (it moves left only to stay on the screen).
    EXPECT_EQ(menu->y, icon->y + icon->height / 2);
    Screenshot(*desktop, "tray-menu.png", menu->x - 120, 0, 800 - (menu->x - 120), menu->y + menu->height + 16);

    // The upper item is Debug.
    desktop->Click(*menu, menu->width / 2, menu->height / 4, 1);
    auto debug = desktop->WaitForWindow(IsDebugWindow);
    ASSERT_TRUE(debug) << "Debug did not show the debug window";
    EXPECT_TRUE(desktop->WaitForNoWindow(IsMenu));
    EXPECT_EQ(debug->width, 321);
    EXPECT_EQ(debug->height, 255);

    // Its controls answer: "Show debug info" (at 8, 24) gets its check mark,
    // and from then on the scheduler's lines appear in the log.
    const auto unchecked = Pictures(*desktop, *debug);
    desktop->Click(*debug, 16, 32, 1);
    Client scheduler(server.Port());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (server.Log().find("NOOP ") == std::string::npos && std::chrono::steady_clock::now() < deadline)
        ASSERT_EQ(scheduler.Command("NOOP"), "OK");
    EXPECT_NE(server.Log().find("NOOP "), std::string::npos) << "no verbose line after checking the box";
    // "ROT (Show graph for  GraphEdit)" (at 8, 8) registers the loaded graph
    // under the server's process id.
    desktop->Click(*debug, 16, 14, 1);
    char pid[16];
    std::snprintf(pid, sizeof pid, " pid %X", static_cast<unsigned>(server.Pid()));
    std::vector<std::string> names;
    const auto listDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (names.empty() && std::chrono::steady_clock::now() < listDeadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_EQ(ListRunningObjects(names), S_OK);
    }
    ASSERT_EQ(names.size(), 1u) << "checking the box registered nothing";
    EXPECT_TRUE(names[0].starts_with("!FilterGraph ") && names[0].ends_with(pid)) << names[0];
    const auto checked = Pictures(*desktop, *debug);
    for (const auto& picture : checked)
        EXPECT_EQ(std::find(unchecked.begin(), unchecked.end(), picture), unchecked.end());
    Screenshot(*desktop, "debug-window.png", debug->x, debug->y, debug->width, debug->height);

    // Closing only hides it; Debug shows it again with its log and boxes.
    desktop->Close(*debug);
    EXPECT_TRUE(desktop->WaitForNoWindow(IsDebugWindow));
    EXPECT_TRUE(server.Running());
    menu = OpenMenu(*desktop, *icon);
    ASSERT_TRUE(menu);
    desktop->Click(*menu, menu->width / 2, menu->height / 4, 1);
    debug = desktop->WaitForWindow(IsDebugWindow);
    ASSERT_TRUE(debug);
    EXPECT_TRUE(ShowsOneOf(*desktop, *debug, checked)) << "the window came back changed";

    // The lower item is Exit: the program ends normally and the icon goes.
    menu = OpenMenu(*desktop, *icon);
    ASSERT_TRUE(menu);
    desktop->Click(*menu, menu->width / 2, menu->height * 3 / 4, 1);
    EXPECT_EQ(server.Stop(0, std::chrono::seconds(20)), 0) << server.Log();
    EXPECT_TRUE(desktop->WaitForNoWindow(IsIcon));
    // The box was checked: the shutdown revoked the entry.
    EXPECT_TRUE(std::filesystem::is_empty(table.Table()));
}

TEST(Desktop, WithoutATrayHostThereIsNoIconAndTheServerRuns)
{
    std::string reason;
    auto desktop = StartDesktop(false, reason);
    if (!desktop)
        GTEST_SKIP() << reason;
    ServerProcess server({}, true, {desktop->Environment()});
    // Listening means start-up has passed the step that adds the icon.
    Client client(server.Port());
    EXPECT_EQ(client.Command("NOOP"), "OK");
    for (const XWindow& w : desktop->Windows())
        EXPECT_FALSE(w.resClass == "larkspan" && w.viewable) << w.name;
    EXPECT_TRUE(server.Running());
    EXPECT_EQ(server.Stop(SIGTERM), 0);
}
