// SPDX-License-Identifier: GPL-2.0-or-later
#include "tests/support/FakeStatusNotifierWatcher.h"

#include "tests/support/SessionBus.h"

#include <gio/gio.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace larkspan::test {

namespace {
// Runs a small D-Bus service on a thread and main context of its own. The constructor starts the
// thread and waits on a condition variable until a name callback or a failed connection decides
// the outcome; Serve meanwhile runs the main loop in which GDBus calls the method and property
// handlers. The item list and the host flag are shared with the test's thread under the state's
// mutex. RegisterHost and Shutdown hand the signal and the quit to that context, so both happen on
// the serving thread.
constexpr const char* kIntrospection = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)";
}  // namespace

// Held through a shared_ptr by both the watcher and its thread. The mutex guards items,
// hostRegistered, name and error; address, context and loop are set before the thread starts.
struct FakeStatusNotifierWatcher::State {
    std::string address;
    mutable std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> items;
    bool hostRegistered = true;
    GDBusConnection* connection = nullptr;  // the serving thread's, held by it while it serves
    // Lost also stands for a connection that could not be made.
    enum class Name { Waiting, Owned, Lost } name = Name::Waiting;
    GMainContext* context = nullptr;
    GMainLoop* loop = nullptr;
    std::thread thread;
    std::string error;

    void Serve();
};

namespace {
using State = FakeStatusNotifierWatcher::State;

// GDBus checks a call against the introspection data first, so parameters holds exactly one string
// here. RegisterStatusNotifierHost gets an empty reply and changes nothing.
void MethodCalled(GDBusConnection* connection, const gchar*, const gchar* path, const gchar* interface,
                  const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data)
{
    auto* state = static_cast<State*>(data);
    if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
        const gchar* service = nullptr;
        // The & borrows the string from parameters, so nothing is freed here; push_back makes the
        // copy that lasts.
        g_variant_get(parameters, "(&s)", &service);
        {
            const std::lock_guard lock(state->mutex);
            state->items.push_back(service);
        }
        // The item is already in the list when the signal goes out, so a client that reads the
        // property on hearing it finds the item. The null destination broadcasts.
        g_dbus_connection_emit_signal(connection, nullptr, path, interface, "StatusNotifierItemRegistered",
                                      g_variant_new("(s)", service), nullptr);
    }
    // A null value is sent as an empty tuple, which fits both methods because neither has an out
    // argument. The call also takes over the invocation.
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

// GDBus asks only for properties the introspection data declares, so what is left after the two
// tests is RegisteredStatusNotifierItems.
GVariant* PropertyRead(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
                       gpointer data)
{
    auto* state = static_cast<State*>(data);
    if (g_strcmp0(name, "IsStatusNotifierHostRegistered") == 0) {
        const std::lock_guard lock(state->mutex);
        return g_variant_new_boolean(state->hostRegistered);
    }
    if (g_strcmp0(name, "ProtocolVersion") == 0)
        return g_variant_new_int32(0);
    GVariantBuilder items;
    // The type is given up front so that an empty list still ends as a valid empty array.
    g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
    const std::lock_guard lock(state->mutex);
    for (const auto& item : state->items)
        g_variant_builder_add(&items, "s", item.c_str());
    return g_variant_builder_end(&items);
}

void NameAcquired(GDBusConnection*, const gchar*, gpointer data)
{
    auto* state = static_cast<State*>(data);
    const std::lock_guard lock(state->mutex);
    state->name = State::Name::Owned;
    state->changed.notify_all();
}

// A name that another connection already holds leads here too, which ends the constructor's wait
// and makes it throw.
void NameLost(GDBusConnection*, const gchar*, gpointer data)
{
    auto* state = static_cast<State*>(data);
    const std::lock_guard lock(state->mutex);
    state->name = State::Name::Lost;
    state->changed.notify_all();
}
}  // namespace

// The thread: its own main context, on which GDBus calls the handlers.
void State::Serve()
{
    // GDBus delivers callbacks to the context that is the thread's default at registration, so the
    // push must come before the object and the name are registered.
    g_main_context_push_thread_default(context);
    GErrorOut failure;
    // owned keeps the reference until Serve returns; connection is the plain pointer that
    // RegisterHost's callback uses.
    const GObjectPtr<GDBusConnection> owned = ConnectToBus(address, failure);
    connection = owned.get();
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    guint object = 0, owner = 0;
    if (connection && node) {
        static const GDBusInterfaceVTable vtable{MethodCalled, PropertyRead, nullptr, {}};
        object = g_dbus_connection_register_object(connection, "/StatusNotifierWatcher", node->interfaces[0], &vtable,
                                                   this, nullptr, nullptr);
        owner = g_bus_own_name_on_connection(connection, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
                                             NameAcquired, NameLost, this, nullptr);
        // Blocks until Shutdown's idle source quits the loop.
        g_main_loop_run(loop);
    } else {
        // No loop runs in this case and no name callback will come, so the waiting constructor is
        // woken from here.
        const std::lock_guard lock(mutex);
        error = failure.message();
        name = Name::Lost;
        changed.notify_all();
    }
    // The name goes first, then the object, then the connection both depend on; an id still 0 has
    // nothing to undo.
    if (owner)
        g_bus_unown_name(owner);
    if (object)
        g_dbus_connection_unregister_object(connection, object);
    if (connection)
        g_dbus_connection_close_sync(connection, nullptr, nullptr);
    if (node)
        g_dbus_node_info_unref(node);
    g_main_context_pop_thread_default(context);
}

FakeStatusNotifierWatcher::FakeStatusNotifierWatcher(const std::string& busAddress, bool withHost)
    : state_(std::make_shared<State>())
{
    // All that the thread reads is set before it starts, so these writes need no lock.
    state_->address = busAddress;
    state_->hostRegistered = withHost;
    state_->context = g_main_context_new();
    state_->loop = g_main_loop_new(state_->context, FALSE);
    state_->thread = std::thread([state = state_] { state->Serve(); });
    std::unique_lock lock(state_->mutex);
    // The predicate is tested before sleeping, so an answer that came before this wait is not
    // missed.
    const bool decided = state_->changed.wait_for(lock, std::chrono::seconds(20),
                                                  [this] { return state_->name != State::Name::Waiting; });
    if (!decided || state_->name != State::Name::Owned) {
        // The text is copied first because Shutdown drops state_. The mutex is released because a
        // late name callback may need it before the thread can be joined. Shutdown is called by
        // hand since a constructor that throws runs no destructor.
        const std::string why = state_->error;
        lock.unlock();
        Shutdown();
        throw std::runtime_error("the fake StatusNotifierWatcher could not own its name " + why);
    }
}

FakeStatusNotifierWatcher::~FakeStatusNotifierWatcher()
{
    Shutdown();
}

void FakeStatusNotifierWatcher::Shutdown()
{
    if (!state_)
        return;
    // Quit from within the loop: a quit made before the thread has begun to
    // run it would be lost, and the join would wait for ever.
    GSource* quit = g_idle_source_new();
    g_source_set_callback(
        quit,
        [](gpointer loop) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
        },
        state_->loop, nullptr);
    g_source_attach(quit, state_->context);
    // The context holds its own reference after the attach. If Serve never ran the loop, the
    // source is not dispatched and goes with the context.
    g_source_unref(quit);
    if (state_->thread.joinable())
        state_->thread.join();
    // Released only after the join, since Serve uses both until it returns.
    g_main_loop_unref(state_->loop);
    g_main_context_unref(state_->context);
    state_.reset();
}

std::vector<std::string> FakeStatusNotifierWatcher::Items() const
{
    // The caller gets a copy, as the serving thread may add items once the lock is released.
    const std::lock_guard lock(state_->mutex);
    return state_->items;
}

void FakeStatusNotifierWatcher::RegisterHost()
{
    {
        // Set before the signal, so a client that reads the property on hearing it finds true.
        const std::lock_guard lock(state_->mutex);
        state_->hostRegistered = true;
    }
    // Sent from the serving thread, which owns the connection's context.
    g_main_context_invoke(
        state_->context,
        [](gpointer data) -> gboolean {
            // The invoke has default priority and the quit in Shutdown a lower idle one, so a
            // signal asked for just before destruction is still emitted first.
            auto* state = static_cast<State*>(data);
            g_dbus_connection_emit_signal(state->connection, nullptr, "/StatusNotifierWatcher",
                                          "org.kde.StatusNotifierWatcher", "StatusNotifierHostRegistered", nullptr,
                                          nullptr);
            return G_SOURCE_REMOVE;
        },
        state_.get());
}

}  // namespace larkspan::test
