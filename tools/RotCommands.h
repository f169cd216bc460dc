// SPDX-License-Identifier: GPL-2.0-or-later
// larkspan-graph's viewers of the running object table: list the live graphs
// of this user's servers, and print one of them as Graphviz dot.
#pragma once

#include <string>
#include <vector>

// list: one name per line, as dot takes it. Stale entries are removed.
int ListCommand(const std::vector<std::string>& args);
// dot NAME: the live graph with every element's state, on standard output.
int DotCommand(const std::vector<std::string>& args);
