// SPDX-License-Identifier: GPL-2.0-or-later
// larkspan-graph's commands on graph files: save, show, check. Each takes
// the command's arguments and returns the exit status.
#pragma once

#include "platform/com/DirectShow.h"

#include <string>
#include <vector>

// A new filter graph, as the server makes one; hr says why there is none.
ComPtr<IGraphBuilder> NewGraph(HRESULT& hr);

int SaveCommand(const std::vector<std::string>& args);
int ShowCommand(const std::vector<std::string>& args);
int CheckCommand(const std::vector<std::string>& args);
