// SPDX-License-Identifier: GPL-2.0-or-later
// larkspan-graph try: records with a graph file as the server would, for a
// few seconds, and says what came of it. Takes the command's arguments and
// returns the exit status.
#pragma once

#include <string>
#include <vector>

// GRAPHFILE [SECONDS] [--out FILE]: loads the graph as the server does,
// gives its dump filter the file, runs it through the same layer and bounds,
// serving the default main context (the pipeline's watch runs there) for
// SECONDS (5 unless given), stops it as STOP does (Pause, then Stop), and
// reads the file back: its bytes, streams and duration. Without --out the
// file goes to a temporary directory that is removed afterwards. Status 0
// only for a file with at least one stream; 1 otherwise, with the cause (the
// failing element's path and message when the graph did not run); 2 for a
// command line it cannot use.
int TryCommand(const std::vector<std::string>& args);
