// SPDX-License-Identifier: GPL-2.0-or-later
#include "tests/support/XDesktop.h"

#include "platform/os/UniqueFd.h"
#include "tests/support/Process.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>


namespace larkspan::test {

namespace {

using Clock = std::chrono::steady_clock;

// Windows come and go while the tree is walked; their errors are expected.
int IgnoreXErrors(Display*, XErrorEvent*)
{
    // Xlib's default handler would end the process on such an error; with this one, the failed
    // request shows in its own return value.
    return 0;
}

// Starts a program for the desktop; none when it cannot start.
ChildProcess Start(SpawnOptions options)
{
    // Never the test's own display: the one it is given, or none.
    options.unset.push_back("DISPLAY");
    try {
        return ChildProcess(Spawn(options));
    } catch (const std::runtime_error&) {
        // The constructor and StartTrayer notice the failure by what never comes: Xvfb's display
        // number or an owner of the tray selection.
        return {};
    }
}

std::string AtomName(Display* display, Atom atom)
{
    if (atom == None)
        return {};
    char* name = XGetAtomName(display, atom);
    std::string result = name ? name : "";
    if (name)
        XFree(name);
    return result;
}

std::string WindowType(Display* display, Window window)
{
    Atom actualType = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const Atom property = XInternAtom(display, "_NET_WM_WINDOW_TYPE", False);
    // A length of 1 reads a single entry, so of a window that lists several types only the first,
    // its preferred one, is used.
    if (XGetWindowProperty(display, window, property, 0, 1, False, XA_ATOM, &actualType, &format, &count, &after,
                           &data) != Success)
        return {};
    std::string type;
    // Xlib returns format 32 data as an array of longs, which is why it can be read as an Atom. A
    // window without the property also gives Success, but with a count of 0, and so an empty type.
    if (data && count == 1 && format == 32)
        type = AtomName(display, *reinterpret_cast<Atom*>(data));
    if (data)
        XFree(data);
    return type;
}

// Appends the window, then its descendants depth first, so a parent stands before its children in
// out. A window that is gone before its attributes can be read is left out with everything below
// it; one that goes later may be listed with some fields unfilled.
void Walk(Display* display, Window window, bool inTray, std::vector<XWindow>& out)
{
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display, window, &attributes))
        return;
    XWindow info;
    info.id = window;
    char* name = nullptr;
    if (XFetchName(display, window, &name) && name) {
        info.name = name;
        XFree(name);
    }
    XClassHint hint{};
    if (XGetClassHint(display, window, &hint)) {
        if (hint.res_class)
            info.resClass = hint.res_class;
        // XGetClassHint allocates both strings, so res_name must be freed although it is not used.
        XFree(hint.res_name);
        XFree(hint.res_class);
    }
    info.type = WindowType(display, window);
    Window child = 0;
    // The position in attributes is relative to the parent. Translating the window's own origin
    // (0, 0) to the root gives the screen position that Click adds its offsets to.
    XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &info.x, &info.y, &child);
    info.width = attributes.width;
    info.height = attributes.height;
    info.viewable = attributes.map_state == IsViewable;
    info.overrideRedirect = attributes.override_redirect;
    info.inTray = inTray;
    out.push_back(info);

    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, window, &root, &parent, &children, &count))
        return;
    // The flag marks what lies below a trayer window, not that window itself, and is handed down
    // through all levels of the subtree.
    const bool childrenInTray = inTray || info.resClass == "trayer";
    for (unsigned int i = 0; i < count; ++i)
        Walk(display, children[i], childrenInTray, out);
    if (children)
        XFree(children);
}

}  // namespace

// Brings up Xvfb, then a connection to it, then the tray if asked for. The destructor does not run
// when a constructor throws, so each failure path ends what the steps before it had started.
XDesktop::XDesktop(bool withTray)
{
    int displayPipe[2];
    if (::pipe2(displayPipe, O_CLOEXEC) != 0)
        throw XDesktopUnavailable("pipe failed");
    UniqueFd displayRead(displayPipe[0]);
    UniqueFd displayWrite(displayPipe[1]);
    // Xvfb picks a free display itself and writes its number to fd 3.
    xvfb_ = Start({.argv = {"Xvfb", "-displayfd", "3", "-screen", "0", "800x600x24", "-nolisten", "tcp"},
                   .descriptors = {{3, displayWrite.Get()}, {STDERR_FILENO, kDevNull}}});
    // Closed before the read, so that an Xvfb that dies early leaves the pipe at end of file.
    displayWrite.Reset();
    const std::string number = ReadFirstLine(displayRead.Get(), xvfb_, std::chrono::seconds(20));
    displayRead.Reset();
    if (number.empty()) {
        xvfb_.Terminate();
        throw XDesktopUnavailable("Xvfb did not start (is the xvfb package installed?)");
    }
    // Appended, not ":" + ...: GCC 12 at -O3 warns falsely (-Wrestrict) on that form.
    display_ = ":";
    // A "99" read from the pipe makes the display's name ":99".
    display_.append(number);

    // The handler belongs to the whole process, not to one connection, so any other Xlib use in
    // the test gets it too.
    XSetErrorHandler(IgnoreXErrors);
    connection_ = XOpenDisplay(display_.c_str());
    if (!connection_) {
        xvfb_.Terminate();
        throw XDesktopUnavailable("cannot connect to Xvfb on " + display_);
    }
    if (withTray) {
        try {
            StartTrayer();
        } catch (const XDesktopUnavailable&) {
            // StartTrayer has already ended the tray itself; the connection is closed while its
            // server still runs.
            XCloseDisplay(connection_);
            connection_ = nullptr;
            xvfb_.Terminate();
            throw;
        }
    }
}

void XDesktop::StartTrayer()
{
    trayer_ = Start({.argv = {"trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel", "--width", "120",
                              "--heighttype", "pixel", "--height", "32", "--transparent", "false"},
                     .environment = {Environment()},
                     .descriptors = {{STDOUT_FILENO, kDevNull}, {STDERR_FILENO, kDevNull}}});
    // The tray exists once someone owns the system tray selection.
    const Atom tray = XInternAtom(connection_, "_NET_SYSTEM_TRAY_S0", False);
    const auto trayDeadline = Clock::now() + std::chrono::seconds(20);
    // S0 in the selection's name stands for screen 0, the one Xvfb was started with. Looking at
    // Running() as well ends the wait as soon as trayer has died, without using up the 20 s.
    while (XGetSelectionOwner(connection_, tray) == None) {
        if (!trayer_.Running() || Clock::now() > trayDeadline) {
            trayer_.Terminate();
            throw XDesktopUnavailable("the tray host trayer did not start (is the trayer package installed?)");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

XDesktop::~XDesktop()
{
    // The connection goes before the server: Xlib ends the whole process when it finds the server
    // of an open connection gone.
    if (connection_)
        XCloseDisplay(connection_);
    trayer_.Terminate();
    xvfb_.Terminate();
}

std::vector<XWindow> XDesktop::Windows()
{
    std::vector<XWindow> windows;
    // Waits until the server has handled everything sent earlier on this connection, such as the
    // event from Close, before the tree is read.
    XSync(connection_, False);
    Walk(connection_, DefaultRootWindow(connection_), false, windows);
    return windows;
}

// Takes a new listing every 50 ms and tests it in Walk's order, so a parent is found before a
// child that matches too. The deadline is looked at after the listing, so a timeout of 0 still
// looks once. The result is a snapshot: its position and size do not follow the window.
std::optional<XWindow> XDesktop::WaitForWindow(const std::function<bool(const XWindow&)>& pred,
                                               std::chrono::milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        for (const XWindow& window : Windows())
            if (pred(window))
                return window;
        if (Clock::now() > deadline)
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

bool XDesktop::WaitForNoWindow(const std::function<bool(const XWindow&)>& pred, std::chrono::milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        bool any = false;
        // The listing must hold no match at all; once one is found, pred is not called for the
        // rest of it.
        for (const XWindow& window : Windows())
            any = any || pred(window);
        if (!any)
            return true;
        if (Clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// Starts a tool on this desktop and blocks until it ends, for at most a minute before it is
// killed. Click and Screenshot take any status but 0 as a failure.
int XDesktop::Run(const std::vector<std::string>& argv)
{
    ChildProcess child =
        Start({.argv = argv, .environment = {Environment()}, .descriptors = {{STDOUT_FILENO, kDevNull}}});
    // The tools it runs (xdotool, import) take a moment; one that hangs is killed.
    if (!child.WaitForEnd(std::chrono::seconds(60)))
        child.Kill();
    return child.ExitStatus();
}

// x and y count from the window's top left corner: for a window at (100, 40), x = 5 and y = 6 put
// the pointer at (105, 46). The position is the one from the listing, so a window that has moved
// since must be looked up again.
void XDesktop::Click(const XWindow& window, int x, int y, int button)
{
    // No --sync: it waits for the pointer to move, which it does not when
    // it is there already; the X server takes the two requests in order.
    if (Run({"xdotool", "mousemove", std::to_string(window.x + x), std::to_string(window.y + y),
             "click", std::to_string(button)}) != 0)
        throw std::runtime_error("xdotool failed");
}

// Asks the window to close, as a window manager's close button does; its program decides what
// happens then.
void XDesktop::Close(const XWindow& window)
{
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window.id;
    event.xclient.message_type = XInternAtom(connection_, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(connection_, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the event goes to the client that created the window, whatever
    // events it has selected.
    XSendEvent(connection_, window.id, False, NoEventMask, &event);
    // Nothing is read back here, so without the flush the event could stay in Xlib's buffer.
    XFlush(connection_);
}

std::vector<std::uint8_t> XDesktop::Capture(const XWindow& window)
{
    // Fails for a window that is not viewable or reaches beyond the screen; the caller then gets
    // an empty vector.
    XImage* image = XGetImage(connection_, window.id, 0, 0, static_cast<unsigned>(window.width),
                              static_cast<unsigned>(window.height), AllPlanes, ZPixmap);
    if (!image)
        return {};
    const auto* data = reinterpret_cast<const std::uint8_t*>(image->data);
    // Rows may end in padding, so the size comes from bytes_per_line: 40 bytes a line and 5 lines
    // give 200 bytes.
    std::vector<std::uint8_t> pixels(data, data + static_cast<std::size_t>(image->bytes_per_line) * image->height);
    XDestroyImage(image);
    return pixels;
}

bool XDesktop::Screenshot(const std::string& path, int x, int y, int width, int height)
{
    // Builds the area as import reads it: 32 by 16 pixels at (700, 4) become "32x16+700+4".
    const std::string crop =
        std::to_string(width) + "x" + std::to_string(height) + "+" + std::to_string(x) + "+" + std::to_string(y);
    return Run({"import", "-window", "root", "-crop", crop, "+repage", path}) == 0;
}

}  // namespace larkspan::test
