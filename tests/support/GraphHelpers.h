// Graph files and graphs for the graph tests: written and loaded through the
// same layer the server uses.
#pragma once

#include "platform/com/DirectShow.h"

#include <cstdint>
#include <string>
#include <vector>

namespace larkspan::test {

// A graph file holding description, written in-process by the graph tool's
// writer (a gtest failure when it cannot be written).
void WriteGraphFile(const std::string& path, const std::string& description);

// A graph loaded from description as a graph file's stream would load it,
// or none (then *hr tells why).
ComPtr<IGraphBuilder> GraphFromDescription(const std::string& description, HRESULT* hr = nullptr);

// The filter named name in graph, or none.
ComPtr<IBaseFilter> FilterNamed(IGraphBuilder* graph, const std::string& name);
// The names of graph's filters in enumeration order.
std::vector<std::string> FilterNames(IGraphBuilder* graph);

// The size of a file; 0 when there is none.
std::int64_t SizeOfFile(const std::string& path);

}  // namespace larkspan::test
