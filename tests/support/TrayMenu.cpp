// SPDX-License-Identifier: GPL-2.0-or-later
#include "tests/support/TrayMenu.h"

#include "tests/support/Waiting.h"

namespace larkspan::test {

namespace {

// Finds a tray item on the bus and clicks an entry of its menu. A click takes three calls in turn:
// the item's Menu property gives the menu's object path, GetLayout the numeric id behind a label,
// and Event carries the click to that id. A missing path or id ends it with false before the next
// call.
constexpr const char* kTrayItem = "org.kde.StatusNotifierItem";
constexpr const char* kTrayMenu = "com.canonical.dbusmenu";

std::string MenuPath(SessionBus& bus, const std::string& item)
{
    auto value = bus.Property(item, "/StatusNotifierItem", kTrayItem, "Menu");
    // g_variant_get_string takes only string-like values, so a Menu of another type counts as no
    // menu.
    if (!value || !g_variant_is_of_type(value.get(), G_VARIANT_TYPE_OBJECT_PATH))
        return {};
    return g_variant_get_string(value.get(), nullptr);
}

// The id of the top-level entry labelled label (GetLayout); -1 when none.
int EntryId(SessionBus& bus, const std::string& item, const std::string& path, const std::string& label)
{
    // Parent 0 is the menu's root, depth -1 asks for every level, and the empty list of names for
    // every property.
    auto reply = bus.Call(item, path, kTrayMenu, "GetLayout",
                          g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
    if (!reply)
        return -1;
    guint revision = 0;
    gint rootId = 0;
    GVariant* rootProperties = nullptr;
    GVariantIter* children = nullptr;
    // The "@" and "av" formats hand over objects that this function owns, hence the releases after
    // the loop.
    g_variant_get(reply.get(), "(u(i@a{sv}av))", &revision, &rootId, &rootProperties, &children);
    int found = -1;
    GVariant* child = nullptr;
    while (g_variant_iter_next(children, "v", &child)) {
        gint id = 0;
        GVariant* properties = nullptr;
        GVariantIter* grandChildren = nullptr;
        g_variant_get(child, "(i@a{sv}av)", &id, &properties, &grandChildren);
        const gchar* text = nullptr;
        // "&s" borrows the text from properties, so it is compared before those are released. The
        // first match wins: if ids 3 and 7 carry the same label in that order, 3 is returned.
        if (found < 0 && g_variant_lookup(properties, "label", "&s", &text) && label == text)
            found = id;
        g_variant_iter_free(grandChildren);
        g_variant_unref(properties);
        g_variant_unref(child);
    }
    g_variant_iter_free(children);
    g_variant_unref(rootProperties);
    return found;
}

}  // namespace

std::string WaitForTrayItem(const FakeStatusNotifierWatcher& watcher, std::chrono::milliseconds bound)
{
    // The wait's result is not needed, as the list read after it decides.
    WaitUntil([&] { return !watcher.Items().empty(); }, bound, std::chrono::milliseconds(20));
    const auto items = watcher.Items();
    return items.size() == 1 ? items[0] : std::string{};
}

bool ClickTrayMenuEntry(SessionBus& bus, const std::string& item, const std::string& label)
{
    const std::string path = MenuPath(bus, item);
    if (path.empty())
        return false;
    const int id = EntryId(bus, item, path, label);
    if (id < 0)
        return false;
    std::string error;
    return bus.Call(item, path, kTrayMenu, "Event", g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u),
                    &error) != nullptr;
}

}  // namespace larkspan::test
