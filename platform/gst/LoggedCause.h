// Causes that an element gives only in GStreamer's debug log. souphttpsrc
// over libsoup 3 posts the bare "Internal data stream error" for a lost
// connection and writes libsoup's own text ("Error receiving data:
// Connection reset by peer") only as an ERROR-level debug line. Once
// WatchLoggedCauses has run, the last such line logged against each element
// is kept (a few dozen elements at most), so that the element's failure can
// be reported with it. For that the categories of such elements log at
// ERROR at least: those lines also reach the DebugLog, escaped, through the
// program's handler of GStreamer's log (platform/gst/GstDebugLog.h), as with
// GST_DEBUG=souphttpsrc:1; a more detailed GST_DEBUG stays as it is.
#pragma once

#include <gst/gst.h>

#include <string>

// Installs the tap (once) and raises the thresholds of the categories
// loaded so far; called for each new pipeline, after gst_init.
void WatchLoggedCauses();
// The last ERROR-level line logged against element in the last minute, or "".
std::string LoggedCause(GstObject* element);
// A new run: what was logged before is history.
void ForgetLoggedCauses();
