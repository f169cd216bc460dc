// SPDX-License-Identifier: GPL-2.0-or-later
// Causes that an element gives only in GStreamer's debug log. souphttpsrc
// over libsoup 3 posts the bare "Internal data stream error" for a lost
// connection and writes libsoup's own text ("Error receiving data:
// Connection reset by peer") only as an ERROR-level debug line. The
// program's handler of GStreamer's log (platform/gst/GstDebugLog.h), the one
// tap on it, keeps the last such line logged against each element (a few
// dozen elements at most), so that the element's failure can be reported
// with it. For that WatchLoggedCauses has the categories of such elements log
// at ERROR at least: those lines also reach the DebugLog, escaped, through
// that handler, as with GST_DEBUG=souphttpsrc:1; a more detailed GST_DEBUG
// stays as it is.
#pragma once

#include <gst/gst.h>

#include <string>
#include <string_view>

// Raises the thresholds of the categories loaded so far; called for each new
// pipeline, after gst_init.
void WatchLoggedCauses();
// Keeps text as the cause logged against object if it is an element's ERROR
// line; from the log's handler, on any thread that logs.
void KeepLoggedCause(GstDebugLevel level, GObject* object, std::string_view text) noexcept;
// The last ERROR-level line logged against element in the last minute, or "".
std::string LoggedCause(GstObject* element);
// A new run: what was logged before is history.
void ForgetLoggedCauses();
