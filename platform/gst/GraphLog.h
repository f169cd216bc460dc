// The graphs' side of SetGraphLog (platform/gst/FilterGraph.h): where a graph
// sends the lines about its pipeline.
#pragma once

#include <string>

namespace GraphLog {

// False when no log has been set and the line was dropped.
bool Add(const std::string& line);
// Whether warnings are wanted at this moment.
bool WarningsWanted();

}  // namespace GraphLog
