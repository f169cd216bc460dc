// SPDX-License-Identifier: GPL-2.0-or-later
// A private D-Bus session bus for a test (dbus-daemon --session), and calls
// on it as another program on that bus makes them (GDBus, each with a time
// bound). The desktop tests put the program, the fake watcher and the panel
// on it, never on the machine's own bus.
#pragma once

#include "platform/glib/GObjectPtr.h"
#include "tests/support/Process.h"

#include <gio/gio.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace larkspan::test {

// For a program that must find no session bus, whatever the test's own
// environment holds: an address where no bus listens.
inline const std::string kNoSessionBus = "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/larkspan-test-bus";

struct GVariantUnref {
    void operator()(GVariant* v) const { g_variant_unref(v); }
};
using GVariantPtr = std::unique_ptr<GVariant, GVariantUnref>;

// A client's connection to the bus at address (a SessionBus's Address()), as
// a program on that bus has one; null, with error set, when it cannot connect.
GObjectPtr<GDBusConnection> ConnectToBus(const std::string& address, GErrorOut& error);

class SessionBus {
public:
    // environment: "NAME=value" entries for the daemon, which hands them on
    // to the services it starts (Xfce's settings daemon reads XDG_CONFIG_HOME).
    // Throws XDesktopUnavailable when dbus-daemon cannot run.
    explicit SessionBus(const std::vector<std::string>& environment = {});
    ~SessionBus();
    SessionBus(const SessionBus&) = delete;
    SessionBus& operator=(const SessionBus&) = delete;

    const std::string& Address() const { return address_; }
    // "DBUS_SESSION_BUS_ADDRESS=..." for a program to use this bus.
    std::string Environment() const { return "DBUS_SESSION_BUS_ADDRESS=" + address_; }

    // Whether someone owns the name now.
    bool HasOwner(const std::string& name);
    // A method call's reply; null (with *error set when given) on an error
    // or when no reply came within 10 s. args is consumed when floating.
    GVariantPtr Call(const std::string& destination, const std::string& path, const std::string& interface,
                     const std::string& method, GVariant* args, std::string* error = nullptr);
    // org.freedesktop.DBus.Properties.Get, unwrapped; null on an error.
    GVariantPtr Property(const std::string& destination, const std::string& path, const std::string& interface,
                         const std::string& name);

private:
    ChildProcess daemon_;
    std::string address_;
    GObjectPtr<GDBusConnection> connection_;  // closed at the end
};

}  // namespace larkspan::test
