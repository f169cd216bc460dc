// SPDX-License-Identifier: GPL-2.0-or-later
// Xfce's panel as a user has it, holding only its default Status Tray (which
// is both a StatusNotifierItem host and an XEmbed tray), at the bottom of an
// XDesktop's screen. It runs with a session bus and XDG directories of its
// own, so nothing of the machine's desktop is read or changed.
#pragma once

#include "tests/support/Process.h"
#include "tests/support/SessionBus.h"
#include "tests/support/TempDir.h"
#include "tests/support/XDesktop.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace larkspan::test {

class XfcePanel {
public:
    // Starts the bus and the panel and waits until its tray is up. Throws
    // XDesktopUnavailable when xfce4-panel is missing or does not come up.
    explicit XfcePanel(XDesktop& desktop);
    ~XfcePanel();
    XfcePanel(const XfcePanel&) = delete;
    XfcePanel& operator=(const XfcePanel&) = delete;

    SessionBus& Bus() { return *bus_; }
    // What a program shown in this panel needs: the display and the bus.
    std::vector<std::string> Environment() const;

    // The panel's window.
    static bool IsPanel(const XWindow& w);
    // A menu the panel opened (override-redirect, by its tray plugin).
    static bool IsMenu(const XWindow& w);

private:
    XDesktop& desktop_;
    TempDir home_;
    std::unique_ptr<SessionBus> bus_;
    ChildProcess panel_;
};

}  // namespace larkspan::test
