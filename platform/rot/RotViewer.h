// SPDX-License-Identifier: GPL-2.0-or-later
// The viewer's side of the running object table: listing this user's live
// entries and asking one of them for its graph.
#pragma once

#include "platform/com/Com.h"

#include <string>
#include <vector>

// The display names of the live entries, in name order. Entries whose process
// has gone are stale: they are removed from the table on the way.
HRESULT ListRunningObjects(std::vector<std::string>& names);

// Asks the entry with this display name for its graph as Graphviz dot.
HRESULT RequestGraphDot(const std::string& name, std::string& dot);
