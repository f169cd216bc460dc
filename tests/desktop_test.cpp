// SPDX-License-Identifier: GPL-2.0-or-later
// The real program on a real X desktop (Xvfb) with a real tray host, clicked
// as a user would: the XEmbed tray trayer, where the program opens the menu
// at the cursor, and Xfce's panel, a StatusNotifierItem host that draws the
// menu itself. The icon, its menu, the debug window, and Exit; a tray that
// starts after the program; none at all. Skips, naming what is missing, when
// Xvfb, trayer or xfce4-panel cannot run. With LARKSPAN_SCREENSHOT_DIR set, it
// leaves pictures of the panel's menu and of the debug window there.
#include "platform/rot/RotViewer.h"
#include "tests/support/LogLines.h"
#include "tests/support/MediaFile.h"
#include "tests/support/RotSandbox.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TestKind.h"
#include "tests/support/Waiting.h"
#include "tests/support/XDesktop.h"
#include "tests/support/XfcePanel.h"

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
    return w.inTray && IsProgramWindow(w);
}

bool IsMenu(const XWindow& w)
{
    return w.overrideRedirect && !w.inTray && w.type != "_NET_WM_WINDOW_TYPE_TOOLTIP" && IsProgramWindow(w);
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
    return WaitUntil(
        [&] {
            const auto picture = desktop.Capture(window);
            return std::find(pictures.begin(), pictures.end(), picture) != pictures.end();
        },
        std::chrono::seconds(10), std::chrono::milliseconds(50));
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

TEST_KIND(Desktop, system);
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
                         {desktop->Environment(), table.Environment(), kNoSessionBus});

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
    EXPECT_TRUE(WaitUntil(
        [&] { return scheduler.Command("NOOP") == "OK" && server.Log().find("NOOP ") != std::string::npos; },
        std::chrono::seconds(20), std::chrono::milliseconds(0)))
        << "no verbose line after checking the box";
    // "ROT (Show graph for  GraphEdit)" (at 8, 8) registers the loaded graph
    // under the server's process id.
    desktop->Click(*debug, 16, 14, 1);
    char pid[16];
    std::snprintf(pid, sizeof pid, " pid %X", static_cast<unsigned>(server.Pid()));
    std::vector<std::string> names;
    WaitUntil([&] { return ListRunningObjects(names) == S_OK && !names.empty(); }, std::chrono::seconds(20),
              std::chrono::milliseconds(50));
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

TEST(Desktop, WithoutANotificationAreaTheProgramSaysSoOnceAndServes)
{
    std::string reason;
    auto desktop = StartDesktop(false, reason);
    if (!desktop)
        GTEST_SKIP() << reason;
    // An X display and no bus; then neither, where the program selects the
    // offscreen platform itself.
    for (const bool onDisplay : {true, false}) {
        SCOPED_TRACE(onDisplay ? "on Xvfb" : "without a display");
        std::vector<std::string> environment{kNoSessionBus};
        if (onDisplay)
            environment.push_back(desktop->Environment());
        ServerProcess server({}, true, environment);
        Client client(server.Port());
        EXPECT_EQ(client.Command("NOOP"), "OK");
        EXPECT_TRUE(server.WaitForLog(kNoNotificationAreaLine, std::chrono::seconds(20))) << server.Log();
        for (const XWindow& w : desktop->Windows())
            EXPECT_FALSE(IsProgramWindow(w)) << w.name;
        EXPECT_EQ(client.Command("NOOP"), "OK");
        EXPECT_TRUE(server.Running());
        EXPECT_EQ(server.Stop(SIGTERM), 0);
        const std::string log = server.Log();
        EXPECT_EQ(log.find(kNoNotificationAreaLine), log.rfind(kNoNotificationAreaLine))
            << "said more than once:\n" << log;
    }
}

TEST(Desktop, TrayStartedAfterTheProgramGetsTheIcon)
{
    std::string reason;
    auto desktop = StartDesktop(false, reason);
    if (!desktop)
        GTEST_SKIP() << reason;
    ServerProcess server({}, true, {desktop->Environment(), kNoSessionBus});
    ASSERT_TRUE(server.WaitForLog(kNoNotificationAreaLine, std::chrono::seconds(20))) << server.Log();
    try {
        desktop->StartTrayer();
    } catch (const XDesktopUnavailable& e) {
        GTEST_SKIP() << e.what();
    }
    const auto icon = desktop->WaitForWindow(IsIcon);
    ASSERT_TRUE(icon) << "no icon once the tray started; log:\n" << server.Log();
    auto menu = OpenMenu(*desktop, *icon);
    ASSERT_TRUE(menu) << "no menu after a right-click";
    desktop->Click(*menu, menu->width / 2, menu->height / 4, 1);
    EXPECT_TRUE(desktop->WaitForWindow(IsDebugWindow)) << "Debug did not show the debug window";
    menu = OpenMenu(*desktop, *icon);
    ASSERT_TRUE(menu);
    desktop->Click(*menu, menu->width / 2, menu->height * 3 / 4, 1);
    EXPECT_EQ(server.WaitForExit(std::chrono::seconds(20)), 0) << server.Log();
}

// Xfce's panel with its default Status Tray: it reads the menu over dbusmenu
// and draws it; the clicks are a user's.
TEST(Desktop, XfcePanelOpensTheMenuDebugShowsTheWindowExitEnds)
{
    std::string reason;
    auto desktop = StartDesktop(false, reason);
    if (!desktop)
        GTEST_SKIP() << reason;
    std::unique_ptr<XfcePanel> panel;
    try {
        panel = std::make_unique<XfcePanel>(*desktop);
    } catch (const XDesktopUnavailable& e) {
        GTEST_SKIP() << e.what();
    }
    ServerProcess server({}, true, panel->Environment());
    // The panel lists the item once it has taken it, then grows to hold it.
    const auto listed = [&] {
        auto items = panel->Bus().Property("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                                           "org.kde.StatusNotifierWatcher", "RegisteredStatusNotifierItems");
        return items && g_variant_n_children(items.get()) == 1;
    };
    ASSERT_TRUE(WaitUntil(listed, std::chrono::seconds(30), std::chrono::milliseconds(50)))
        << "the panel has no item; log:\n" << server.Log();
    const auto holdsIcon = [](const XWindow& w) { return XfcePanel::IsPanel(w) && w.width >= 20; };
    const auto bar = desktop->WaitForWindow(holdsIcon);
    ASSERT_TRUE(bar) << "the panel did not show the icon";
    EXPECT_FALSE(desktop->WaitForWindow(IsProgramWindow, std::chrono::milliseconds(0)));

    // Right-click on the icon, the panel's only item: its menu, Debug above
    // Exit. The panel reads the menu from the program as it takes the item;
    // a click before it has the menu opens none (or an empty one, which the
    // next click closes), so a few clicks are allowed.
    const auto openMenu = [&]() -> std::optional<XWindow> {
        for (int attempt = 0; attempt < 4; ++attempt) {
            desktop->Click(*bar, bar->width / 2, bar->height / 2, 3);
            if (auto menu = desktop->WaitForWindow(XfcePanel::IsMenu, std::chrono::seconds(5)))
                return menu;
        }
        return std::nullopt;
    };
    auto menu = openMenu();
    ASSERT_TRUE(menu) << "no menu after a right-click";
    EXPECT_LT(menu->y, bar->y) << "the menu is not above the panel";
    Screenshot(*desktop, "tray-menu.png", bar->x - 140, menu->y - 16, 320, 600 - (menu->y - 16));
    desktop->Click(*menu, menu->width / 2, menu->height / 4, 1);
    const auto debug = desktop->WaitForWindow(IsDebugWindow);
    ASSERT_TRUE(debug) << "Debug did not show the debug window; log:\n" << server.Log();
    EXPECT_TRUE(desktop->WaitForNoWindow(XfcePanel::IsMenu));
    EXPECT_EQ(debug->width, 321);
    EXPECT_EQ(debug->height, 255);

    menu = openMenu();
    ASSERT_TRUE(menu) << "no menu after the second right-click";
    desktop->Click(*menu, menu->width / 2, menu->height * 3 / 4, 1);
    EXPECT_EQ(server.WaitForExit(std::chrono::seconds(20)), 0) << server.Log();
}
