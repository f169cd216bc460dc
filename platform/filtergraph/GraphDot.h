// SPDX-License-Identifier: GPL-2.0-or-later
// A live filter graph drawn as Graphviz dot, with every element and its state:
// what a viewer of the running object table shows.
#pragma once

#include "platform/com/Com.h"

#include <string>

// E_NOINTERFACE for an object that is not a graph of this program.
HRESULT GraphToDot(IUnknown* graph, std::string& dot);
