// SPDX-License-Identifier: GPL-2.0-or-later
// GStreamer's debug log through the program's log. GStreamer's own handler
// writes each line to standard error as it comes: with colour escapes, and
// with element names and message texts from outside as they are, so that a
// name holding CR LF starts a line of its own. RouteGstDebugLog puts the
// program's handler in its place, and every line of GStreamer's log passes
// through LogText (platform/log/LogText.h), one line, without colour:
// - ERROR lines go to the DebugLog (PlatformLog::Add), so that they show in
//   the Debug window too: those of the categories the program raises for
//   their causes (platform/gst/LoggedCause.h), and those a user asks for;
// - the more detailed levels, which only a user's GST_DEBUG asks for and
//   which come in floods, go to standard error alone
//   (PlatformLog::AddToStderr), so that they never push the program's own
//   lines out of the DebugLog's memory.
// The handler also keeps the ERROR lines of elements for their failures
// (platform/gst/LoggedCause.h): it is the program's one tap on the log.
// When GST_DEBUG_FILE names where GStreamer's log should go, GStreamer's
// handler keeps writing there as the user asked, and only the ERROR lines
// also go to the DebugLog.
#pragma once

#include <gst/gst.h>

#include <chrono>
#include <string>
#include <string_view>

// Installs the program's handler, once; called before gst_init, so that
// GStreamer never installs its own.
void RouteGstDebugLog();

// Where a line of standard error alone was logged: GStreamer's source line
// and function, the thread, and the time since the handler was installed.
struct GstDebugSource {
    std::string_view file;
    int line = 0;
    std::string_view function;
    const void* thread = nullptr;
    std::chrono::nanoseconds elapsed{};
};

// The log's line for one message, escaped:
// "GStreamer ERROR souphttpsrc /GstPipeline:pipeline0/GstSoupHTTPSrc:src: Error receiving data: ...";
// without an object "GStreamer INFO GST_INIT: ...", and with a source
// " (0:00:01.234567890, thread 0x..., gstbasesrc.c:3132 gst_base_src_loop)"
// after the message.
std::string GstDebugLine(GstDebugLevel level, std::string_view category, std::string_view object,
                         std::string_view message, const GstDebugSource* source = nullptr);

// The object a message is logged against, as its line names it: an element
// or pad by its path ("/GstPipeline:pipeline0/GstFileSrc:filesrc0.GstPad:src",
// as gst_object_get_path_string writes it), another object by its type and
// address ("GstSoupSession@0x..."), "" for none. It never waits for a lock
// (a message may be logged under one): where an object's lock is held the
// path starts with ".../" from that object down.
std::string GstDebugObjectName(GObject* object);
