// SPDX-License-Identifier: GPL-2.0-or-later
// Which elements write a recording's file: the pipeline, the recording and
// the graph's filters all ask the same question of an element.
#pragma once

#include <gst/gst.h>

// A file writer is a sink element (no source pads, none it could make) with
// a writable text property "location": filesink, multifilesink, splitmuxsink.
bool IsFileWriter(GstElement* element);
