// SPDX-License-Identifier: GPL-2.0-or-later
// Graphs for the graph tests, loaded through the same layer the server
// uses. (Graph files: GraphFile.h.)
#pragma once

#include "platform/com/DirectShow.h"
#include "tests/support/GraphFile.h"

#include <string>
#include <vector>

namespace larkspan::test {

// A graph loaded from description as a graph file's stream would load it,
// or none (then *hr tells why).
ComPtr<IGraphBuilder> GraphFromDescription(const std::string& description, HRESULT* hr = nullptr);

// The filter named name in graph, or none.
ComPtr<IBaseFilter> FilterNamed(IGraphBuilder* graph, const std::string& name);
// The names of graph's filters in enumeration order.
std::vector<std::string> FilterNames(IGraphBuilder* graph);

}  // namespace larkspan::test
