// SPDX-License-Identifier: GPL-2.0-or-later
// A real X desktop for tests: Xvfb on a free display, optionally with the
// XEmbed tray host trayer (from the start, or started later). Windows are read with Xlib; the pointer is driven with
// xdotool, as a user's mouse would be.
#pragma once

#include "tests/support/Process.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <sys/types.h>
#include <vector>

struct _XDisplay;

namespace larkspan::test {

// Xvfb or trayer is missing or did not come up: the desktop tests skip.
class XDesktopUnavailable : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct XWindow {
    unsigned long id = 0;
    std::string name;      // WM_NAME
    std::string resClass;  // WM_CLASS class part
    std::string type;      // _NET_WM_WINDOW_TYPE, e.g. "_NET_WM_WINDOW_TYPE_POPUP_MENU"
    int x = 0, y = 0;      // on the screen
    int width = 0, height = 0;
    bool viewable = false;
    bool overrideRedirect = false;  // placed by the program itself (menus, tips, tray icons)
    bool inTray = false;   // inside the tray host's panel
};

// A window of the larkspan program (WM_CLASS "larkspan", "Larkspan") on the
// screen.
inline bool IsProgramWindow(const XWindow& w)
{
    return w.resClass == "Larkspan" && w.viewable;
}

// Its debug window on the screen.
inline bool IsDebugWindow(const XWindow& w)
{
    return w.name == "Debug" && IsProgramWindow(w);
}

class XDesktop {
public:
    explicit XDesktop(bool withTray);
    ~XDesktop();
    XDesktop(const XDesktop&) = delete;
    XDesktop& operator=(const XDesktop&) = delete;

    // "DISPLAY=:N" for a program to be shown here.
    std::string Environment() const { return "DISPLAY=" + display_; }

    // Starts trayer and waits until it owns the tray selection; throws
    // XDesktopUnavailable when it cannot.
    void StartTrayer();

    // Every window on the screen, depth first.
    std::vector<XWindow> Windows();
    // The first window for which pred holds, waiting up to timeout.
    std::optional<XWindow> WaitForWindow(const std::function<bool(const XWindow&)>& pred,
                                         std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // Waits until no window satisfies pred.
    bool WaitForNoWindow(const std::function<bool(const XWindow&)>& pred,
                         std::chrono::milliseconds timeout = std::chrono::seconds(20));

    // Moves the pointer to (x, y) inside the window and presses button 1 to 3.
    void Click(const XWindow& window, int x, int y, int button);
    // Asks the window to close as a window manager does (WM_DELETE_WINDOW).
    void Close(const XWindow& window);
    // The window's pixels as the screen shows them.
    std::vector<std::uint8_t> Capture(const XWindow& window);
    // Writes a PNG of a part of the screen with ImageMagick's import; false
    // when it cannot.
    bool Screenshot(const std::string& path, int x, int y, int width, int height);

private:
    int Run(const std::vector<std::string>& argv);

    std::string display_;
    ChildProcess xvfb_;
    ChildProcess trayer_;
    _XDisplay* connection_ = nullptr;
};

}  // namespace larkspan::test
