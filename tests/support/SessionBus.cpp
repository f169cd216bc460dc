// SPDX-License-Identifier: GPL-2.0-or-later
#include "tests/support/SessionBus.h"

#include "platform/os/UniqueFd.h"
#include "tests/support/XDesktop.h"

#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

namespace larkspan::test {

namespace {
// Starts a dbus-daemon as a child process, learns its address through a pipe and keeps one GDBus
// connection to it, over which the method calls and property reads go. The constructor's order
// matters: spawn, close the parent's write end, read the address, connect; a failure of any of
// these ends in XDesktopUnavailable. HasOwner and Property are built on Call, so both take over
// its time bound and its null reply on an error. The destructor closes the connection before it
// ends the daemon.
constexpr int kCallTimeoutMs = 10000;
}

GObjectPtr<GDBusConnection> ConnectToBus(const std::string& address, GErrorOut& error)
{
    // The MESSAGE_BUS_CONNECTION flag makes GDBus say Hello to the daemon, which gives the
    // connection its unique name; a bus does not serve a client that skipped this.
    return GObjectPtr<GDBusConnection>(g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, error.put()));
}

SessionBus::SessionBus(const std::vector<std::string>& environment)
{
    int addressPipe[2];
    if (::pipe2(addressPipe, O_CLOEXEC) != 0)
        throw XDesktopUnavailable("pipe failed");
    UniqueFd addressRead(addressPipe[0]);
    UniqueFd addressWrite(addressPipe[1]);
    try {
        // Its socket goes where the tests' temporary files go (TMPDIR), not
        // in /tmp as the session configuration says.
        const std::string address = "--address=unix:dir=" + std::filesystem::temp_directory_path().string();
        // The daemon is told to print its address to descriptor 3, which is the pipe's write end.
        daemon_ = ChildProcess(Spawn({.argv = {"dbus-daemon", "--session", "--nofork", address, "--print-address=3"},
                                      .environment = environment,
                                      .unset = {"DBUS_SESSION_BUS_ADDRESS"},
                                      .descriptors = {{3, addressWrite.Get()}, {STDERR_FILENO, kDevNull}}}));
    } catch (const std::runtime_error&) {
        throw XDesktopUnavailable("dbus-daemon cannot start (is the dbus-daemon package installed?)");
    }
    // While the parent held a write end too, a daemon that died would never show as end of file on
    // the read end.
    addressWrite.Reset();
    address_ = ReadFirstLine(addressRead.Get(), daemon_, std::chrono::seconds(20));
    if (address_.empty()) {
        daemon_.Terminate();
        throw XDesktopUnavailable("dbus-daemon did not give its address");
    }
    GErrorOut error;
    connection_ = ConnectToBus(address_, error);
    if (!connection_) {
        daemon_.Terminate();
        throw XDesktopUnavailable(std::string("cannot connect to the private bus: ") + error.message());
    }
}

SessionBus::~SessionBus()
{
    // No null check is needed: the destructor runs only for a constructor that finished, and that
    // one has a connection.
    g_dbus_connection_close_sync(connection_.get(), nullptr, nullptr);
    connection_.reset();
    daemon_.Terminate();
}

bool SessionBus::HasOwner(const std::string& name)
{
    auto reply = Call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                      g_variant_new("(s)", name.c_str()));
    // Stays FALSE when the call fails, so an error reads the same as a name without an owner.
    gboolean has = FALSE;
    if (reply)
        g_variant_get(reply.get(), "(b)", &has);
    return has;
}

GVariantPtr SessionBus::Call(const std::string& destination, const std::string& path, const std::string& interface,
                             const std::string& method, GVariant* args, std::string* error)
{
    GErrorOut failure;
    // No reply type is demanded, so a caller's format string must fit what the method really
    // returns.
    GVariantPtr reply(g_dbus_connection_call_sync(connection_.get(), destination.c_str(), path.c_str(), interface.c_str(),
                                                  method.c_str(), args, nullptr, G_DBUS_CALL_FLAGS_NONE,
                                                  kCallTimeoutMs, nullptr, failure.put()));
    if (!reply && error)
        *error = failure.message();
    return reply;
}

GVariantPtr SessionBus::Property(const std::string& destination, const std::string& path,
                                 const std::string& interface, const std::string& name)
{
    auto reply = Call(destination, path, "org.freedesktop.DBus.Properties", "Get",
                      g_variant_new("(ss)", interface.c_str(), name.c_str()));
    if (!reply)
        return nullptr;
    // The "v" format opens the variant around the value and hands out a new reference, which the
    // returned pointer releases.
    GVariant* value = nullptr;
    g_variant_get(reply.get(), "(v)", &value);
    return GVariantPtr(value);
}

}  // namespace larkspan::test
