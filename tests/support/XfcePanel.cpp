// SPDX-License-Identifier: GPL-2.0-or-later
#include "tests/support/XfcePanel.h"

#include "tests/support/Waiting.h"

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace larkspan::test {

namespace {
// One panel at the bottom centre (p=10), as long as what it holds, with the
// Status Tray alone; without it the panel would ask on its first start.
constexpr const char* kPanelConfig = R"(<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=10;x=0;y=0"/>
      <property name="length" type="uint" value="1"/>
      <property name="length-adjust" type="bool" value="true"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="size" type="uint" value="32"/>
      <property name="plugin-ids" type="array">
        <value type="int" value="1"/>
      </property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="systray"/>
  </property>
</channel>
)";
}  // namespace

// Works in a fixed order: directories and panel settings first, then the bus, then the panel, then
// the wait for its tray and window. Only a reference to the desktop is kept, so the desktop must
// outlive this object.
XfcePanel::XfcePanel(XDesktop& desktop) : desktop_(desktop)
{
    namespace fs = std::filesystem;
    fs::create_directories(home_ / "config/xfce4/xfconf/xfce-perchannel-xml");
    fs::create_directories(home_ / "cache");
    fs::create_directories(home_ / "data");
    // The XDG base directory specification wants the runtime directory open to its owner alone,
    // hence the mode set next.
    fs::create_directories(home_ / "runtime");
    ::chmod((home_ / "runtime").c_str(), 0700);
    // Must be in place before the bus exists, since the settings daemon started from there reads
    // it.
    WriteFile(home_ / "config/xfce4/xfconf/xfce-perchannel-xml/xfce4-panel.xml", kPanelConfig);
    const std::vector<std::string> xdg{"XDG_CONFIG_HOME=" + (home_ / "config"), "XDG_CACHE_HOME=" + (home_ / "cache"),
                                       "XDG_DATA_HOME=" + (home_ / "data"),
                                       "XDG_RUNTIME_DIR=" + (home_ / "runtime")};
    // The bus starts the panel's settings daemon (xfconfd): it gets the
    // private directories from the bus.
    bus_ = std::make_unique<SessionBus>(xdg);
    // The panel gets the same four directories as the bus, plus the display and the bus address.
    auto environment = xdg;
    environment.push_back(desktop_.Environment());
    environment.push_back(bus_->Environment());
    try {
        // No window manager runs here: without the flag the panel waits for one.
        panel_ = ChildProcess(Spawn({.argv = {"xfce4-panel", "--disable-wm-check"},
                                     .environment = environment,
                                     .unset = {"SESSION_MANAGER"},
                                     .descriptors = {{STDOUT_FILENO, kDevNull}, {STDERR_FILENO, kDevNull}}}));
    } catch (const std::runtime_error&) {
        throw XDesktopUnavailable("xfce4-panel cannot start (is the xfce4-panel package installed?)");
    }
    // The first wait also ends when the panel exits, so an early death does not cost the full 30
    // seconds; Running() is then asked again to tell the two outcomes apart. Owning the watcher
    // name does not prove that the window is mapped, so that is awaited separately, for up to 20
    // seconds more.
    if (!WaitUntil([&] { return !panel_.Running() || bus_->HasOwner("org.kde.StatusNotifierWatcher"); },
                   std::chrono::seconds(30), std::chrono::milliseconds(50)) ||
        !panel_.Running() || !desktop_.WaitForWindow(IsPanel, std::chrono::seconds(20))) {
        // The destructor does not run when a constructor throws, so the panel is ended here.
        panel_.Terminate();
        throw XDesktopUnavailable("xfce4-panel did not bring up its Status Tray");
    }
}

XfcePanel::~XfcePanel()
{
    // Ends the panel while its bus and directories still exist; the members are destroyed only
    // after this body.
    panel_.Terminate();
}

std::vector<std::string> XfcePanel::Environment() const
{
    // The private XDG directories are left out: they serve the bus and the panel only.
    return {desktop_.Environment(), bus_->Environment()};
}

bool XfcePanel::IsPanel(const XWindow& w)
{
    // The configured size of 32 passes the height test; a window 23 high does not.
    return w.resClass == "Xfce4-panel" && w.name == "xfce4-panel" && w.viewable && w.height >= 24;
}

bool XfcePanel::IsMenu(const XWindow& w)
{
    // Both sides must exceed 20, so a 20 by 200 window is not taken for a menu.
    return w.overrideRedirect && w.viewable && w.resClass == "Wrapper-2.0" && w.width > 20 && w.height > 20;
}

}  // namespace larkspan::test
