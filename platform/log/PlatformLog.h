// SPDX-License-Identifier: GPL-2.0-or-later
// The platform libraries' one route for their lines (the network's and the
// graphs'): each line goes to the DebugLog, escaped whole by LogText, since
// it quotes outside names and texts and holds no line break of its own.
// Callable from any thread.
#pragma once

#include <functional>
#include <string>

namespace PlatformLog {

// Sends one line down the route.
void Add(const std::string& line);

// Writes one line, escaped whole as Add escapes it, to standard error alone: for
// floods that a user asks for (GStreamer's debug log at its detailed
// levels), which the DebugLog would hold at the cost of the program's own
// lines. Not taken by the test seam.
void AddToStderr(const std::string& line);

// Whether warnings are wanted at this moment: what the function given to
// SetWarningsWanted says, false while none is given.
bool WarningsWanted();
void SetWarningsWanted(std::function<bool()> wanted);

// Test seam: while a function is given, lines go to it instead of the
// DebugLog; an empty one restores the DebugLog.
void RouteForTesting(std::function<void(const std::string&)> addLine);

}  // namespace PlatformLog
