// SPDX-License-Identifier: GPL-2.0-or-later
// The tray icon's menu as a desktop's panel reaches it over the bus: the
// item a FakeStatusNotifierWatcher holds, and a click on one of its entries
// sent as a panel sends it (dbusmenu's Event "clicked").
#pragma once

#include "tests/support/FakeStatusNotifierWatcher.h"
#include "tests/support/SessionBus.h"

#include <chrono>
#include <string>

namespace larkspan::test {

// The bus name of the one item registered, once there is one within bound;
// empty when none, or more than one, came.
std::string WaitForTrayItem(const FakeStatusNotifierWatcher& watcher,
                            std::chrono::milliseconds bound = std::chrono::seconds(30));

// Clicks the entry labelled `label` of the item's menu; false when the menu
// has no such entry or the call failed.
bool ClickTrayMenuEntry(SessionBus& bus, const std::string& item, const std::string& label);

}  // namespace larkspan::test
