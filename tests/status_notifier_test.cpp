// SPDX-License-Identifier: GPL-2.0-or-later
// The tray icon as a StatusNotifierItem: the real program on Xvfb with a
// private session bus, where the test plays the StatusNotifierWatcher that a
// desktop's panel would be, and reads and clicks the item's menu over
// dbusmenu as a panel does. A real panel drawing it is in desktop_test.cpp.
#include "tests/support/FakeStatusNotifierWatcher.h"
#include "tests/support/LogLines.h"
#include "tests/support/MediaFile.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/SessionBus.h"
#include "tests/support/TestKind.h"
#include "tests/support/Waiting.h"
#include "tests/support/XDesktop.h"

#include <gtest/gtest.h>

#include <memory>

using namespace larkspan::test;

namespace {

constexpr const char* kItem = "org.kde.StatusNotifierItem";
constexpr const char* kMenu = "com.canonical.dbusmenu";
// Xvfb with no tray and a private bus, where a watcher may be started; the
// test skips, naming what is missing, when either cannot run.
class StatusNotifier : public ::testing::Test {
protected:
    void SetUp() override
    {
        try {
            desktop_ = std::make_unique<XDesktop>(false);
            bus_ = std::make_unique<SessionBus>();
        } catch (const XDesktopUnavailable& e) {
            GTEST_SKIP() << e.what();
        }
    }

    // What the program needs to be shown here: the display and the bus.
    std::vector<std::string> Environment() const { return {desktop_->Environment(), bus_->Environment()}; }

    std::unique_ptr<XDesktop> desktop_;
    std::unique_ptr<SessionBus> bus_;
};

// The bus name of the one item registered, once there is one.
std::string WaitForItem(const FakeStatusNotifierWatcher& watcher)
{
    WaitUntil([&] { return !watcher.Items().empty(); }, std::chrono::seconds(30), std::chrono::milliseconds(20));
    const auto items = watcher.Items();
    return items.size() == 1 ? items[0] : std::string{};
}

std::string StringProperty(SessionBus& bus, const std::string& item, const char* name)
{
    auto value = bus.Property(item, "/StatusNotifierItem", kItem, name);
    if (!value || (!g_variant_is_of_type(value.get(), G_VARIANT_TYPE_STRING) &&
                   !g_variant_is_of_type(value.get(), G_VARIANT_TYPE_OBJECT_PATH)))
        return "(none)";
    return g_variant_get_string(value.get(), nullptr);
}

struct MenuEntry {
    int id = 0;
    std::string label;
    std::string type;  // "" for a plain item, "separator"
    bool visible = true;
    bool enabled = true;
};

// The top level of the item's menu as a panel reads it (GetLayout).
std::vector<MenuEntry> ReadMenu(SessionBus& bus, const std::string& item)
{
    std::vector<MenuEntry> entries;
    const std::string path = StringProperty(bus, item, "Menu");
    auto reply =
        bus.Call(item, path, kMenu, "GetLayout", g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
    if (!reply)
        return entries;
    guint revision = 0;
    gint rootId = 0;
    GVariant* rootProperties = nullptr;
    GVariantIter* children = nullptr;
    g_variant_get(reply.get(), "(u(i@a{sv}av))", &revision, &rootId, &rootProperties, &children);
    GVariant* child = nullptr;
    while (g_variant_iter_next(children, "v", &child)) {
        MenuEntry entry;
        GVariant* properties = nullptr;
        GVariantIter* grandChildren = nullptr;
        g_variant_get(child, "(i@a{sv}av)", &entry.id, &properties, &grandChildren);
        const gchar* text = nullptr;
        if (g_variant_lookup(properties, "label", "&s", &text))
            entry.label = text;
        if (g_variant_lookup(properties, "type", "&s", &text))
            entry.type = text;
        gboolean flag = TRUE;
        if (g_variant_lookup(properties, "visible", "b", &flag))
            entry.visible = flag;
        if (g_variant_lookup(properties, "enabled", "b", &flag))
            entry.enabled = flag;
        entries.push_back(entry);
        g_variant_iter_free(grandChildren);
        g_variant_unref(properties);
        g_variant_unref(child);
    }
    g_variant_iter_free(children);
    g_variant_unref(rootProperties);
    return entries;
}

// A click on the menu entry labelled `label`, sent as a panel sends it.
bool ClickMenu(SessionBus& bus, const std::string& item, const std::string& label)
{
    for (const MenuEntry& entry : ReadMenu(bus, item)) {
        if (entry.label != label)
            continue;
        std::string error;
        auto reply = bus.Call(item, StringProperty(bus, item, "Menu"), kMenu, "Event",
                              g_variant_new("(isvu)", entry.id, "clicked", g_variant_new_int32(0), 0u), &error);
        return reply != nullptr;
    }
    return false;
}

// Pixels darker than the memo's white background in the window's memo
// area (below y 48): the log's text, or a text cursor alone (a dozen).
int DarkPixelsInMemo(XDesktop& desktop, const XWindow& window)
{
    const auto pixels = desktop.Capture(window);
    int dark = 0;
    const std::size_t stride = static_cast<std::size_t>(window.width) * 4;
    for (int y = 50; y < window.height - 10; ++y)
        for (int x = 10; x < window.width - 30; ++x) {
            const std::size_t at = static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x) * 4;
            if (at + 2 < pixels.size() && pixels[at] < 96 && pixels[at + 1] < 96 && pixels[at + 2] < 96)
                ++dark;
        }
    return dark;
}

}  // namespace

TEST_KIND(StatusNotifier, system);
TEST_F(StatusNotifier, ItemRegistersWithItsMenuAndDebugShowsTheWindow)
{
    FakeStatusNotifierWatcher watcher(bus_->Address());
    ServerProcess server(ServerStart{.environment = Environment(), .arguments = {"--verbose"}});
    const std::string item = WaitForItem(watcher);
    ASSERT_FALSE(item.empty()) << "no item registered; log:\n" << server.Log();
    SessionBus& bus = *bus_;

    // Who it is.
    EXPECT_EQ(StringProperty(bus, item, "Title"), "Larkspan");
    EXPECT_EQ(StringProperty(bus, item, "IconName"), "larkspan");
    auto pixmaps = bus.Property(item, "/StatusNotifierItem", kItem, "IconPixmap");
    ASSERT_TRUE(pixmaps);
    std::vector<int> widths;
    for (gsize i = 0; i < g_variant_n_children(pixmaps.get()); ++i) {
        gint width = 0, height = 0;
        g_variant_get_child(pixmaps.get(), i, "(ii@ay)", &width, &height, nullptr);
        widths.push_back(width);
    }
    for (int size : {16, 22, 24, 32, 48, 64})
        EXPECT_NE(std::find(widths.begin(), widths.end(), size), widths.end()) << size;
    EXPECT_NE(StringProperty(bus, item, "Menu"), "/NO_DBUSMENU");

    // Its menu: Debug above Exit and nothing else.
    const auto menu = ReadMenu(bus, item);
    ASSERT_EQ(menu.size(), 2u);
    EXPECT_EQ(menu[0].label, "Debug");
    EXPECT_EQ(menu[1].label, "Exit");
    for (const MenuEntry& entry : menu) {
        EXPECT_EQ(entry.type, "") << entry.label;
        EXPECT_TRUE(entry.visible && entry.enabled) << entry.label;
    }

    // A left click (Activate) and a middle click (SecondaryActivate) show
    // nothing. Each call is answered after the program has handled it; the
    // property read after them has the program's event loop go round once more.
    EXPECT_TRUE(bus.Call(item, "/StatusNotifierItem", kItem, "Activate", g_variant_new("(ii)", 10, 10)));
    EXPECT_TRUE(bus.Call(item, "/StatusNotifierItem", kItem, "SecondaryActivate", g_variant_new("(ii)", 10, 10)));
    EXPECT_EQ(StringProperty(bus, item, "Title"), "Larkspan");
    EXPECT_FALSE(desktop_->WaitForWindow(IsProgramWindow, std::chrono::seconds(1)));

    // Debug maps the debug window, showing the lines logged before (the
    // verbose lines of the scheduler's NOOPs).
    Client scheduler(server.Port());
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(scheduler.Command("NOOP"), "OK");
    ASSERT_TRUE(WaitUntil([&] {
        const auto lines = TextLines(server.Log());
        return std::count_if(lines.begin(), lines.end(), [](const auto& l) { return l.starts_with("NOOP "); }) == 5;
    })) << server.Log();
    ASSERT_TRUE(ClickMenu(bus, item, "Debug"));
    const auto debug = desktop_->WaitForWindow(IsDebugWindow);
    ASSERT_TRUE(debug) << "Debug did not show the debug window";
    EXPECT_EQ(debug->width, 321);
    EXPECT_EQ(debug->height, 255);
    EXPECT_TRUE(WaitUntil([&] { return DarkPixelsInMemo(*desktop_, *debug) > 100; }, std::chrono::seconds(10),
                          std::chrono::milliseconds(50)))
        << "the debug window shows no log";
    EXPECT_TRUE(server.Running());
}

TEST_F(StatusNotifier, ExitEndsTheProgramWithItsRecordingComplete)
{
    FakeStatusNotifierWatcher watcher(bus_->Address());
    TempDir graphDir;
    SaveGraph(graphDir / "g.grf", kLiveMkvGraph);
    ServerProcess server(ServerStart{.iniRest = "[Graph]\nFileName=" + (graphDir / "g.grf") + "\n",
                                     .environment = Environment()});
    const std::string item = WaitForItem(watcher);
    ASSERT_FALSE(item.empty()) << "no item registered; log:\n" << server.Log();

    // Matroska has its duration only when the recording was ended properly.
    Client scheduler(server.Port());
    const std::string file = graphDir / "take.mkv";
    ASSERT_EQ(scheduler.Command(Start(file), kCommandBound), "OK") << server.Log();
    ASSERT_TRUE(WaitForFileSize(file, kTakeBytes, std::chrono::seconds(30))) << server.Log();
    ASSERT_TRUE(ClickMenu(*bus_, item, "Exit"));
    EXPECT_EQ(server.WaitForExit(std::chrono::seconds(30)), 0) << server.Log();
    const ProbedMedia media = ProbeMedia(file);
    EXPECT_TRUE(media.video);
    EXPECT_GT(media.duration, 0) << "the recording was not completed";
}

TEST_F(StatusNotifier, WatcherStartedAfterTheProgramGetsTheIcon)
{
    ServerProcess server(ServerStart{.environment = Environment()});
    ASSERT_TRUE(server.WaitForLog(kNoNotificationAreaLine, std::chrono::seconds(20))) << server.Log();
    Client scheduler(server.Port());
    EXPECT_EQ(scheduler.Command("NOOP"), "OK");

    // As at log-in, where the panel starts beside the program.
    FakeStatusNotifierWatcher watcher(bus_->Address());
    const std::string item = WaitForItem(watcher);
    ASSERT_FALSE(item.empty()) << "the icon did not appear; log:\n" << server.Log();
    ASSERT_TRUE(ClickMenu(*bus_, item, "Debug"));
    EXPECT_TRUE(desktop_->WaitForWindow(IsDebugWindow)) << "Debug did not show the debug window";
    ASSERT_TRUE(ClickMenu(*bus_, item, "Exit"));
    EXPECT_EQ(server.WaitForExit(std::chrono::seconds(30)), 0) << server.Log();
    const std::string log = server.Log();
    EXPECT_EQ(log.find(kNoNotificationAreaLine), log.rfind(kNoNotificationAreaLine)) << "said more than once:\n" << log;
}

TEST_F(StatusNotifier, AHostRegisteringAfterItsWatcherGetsTheIcon)
{
    // The desktop's watcher is up, its panel not yet.
    FakeStatusNotifierWatcher watcher(bus_->Address(), false);
    ServerProcess server(ServerStart{.environment = Environment()});
    ASSERT_TRUE(server.WaitForLog(kNoNotificationAreaLine, std::chrono::seconds(20))) << server.Log();
    EXPECT_TRUE(watcher.Items().empty());

    watcher.RegisterHost();
    const std::string item = WaitForItem(watcher);
    ASSERT_FALSE(item.empty()) << "the icon did not appear; log:\n" << server.Log();
    EXPECT_EQ(ReadMenu(*bus_, item).size(), 2u);
    EXPECT_EQ(server.Stop(SIGTERM), 0);
}
