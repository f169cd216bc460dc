// SPDX-License-Identifier: GPL-2.0-or-later
// What the layer reads of an element: its properties by name and its pads.
// One helper per small job, used by every GStreamer layer of platform/.
#pragma once

#include "platform/gst/GstRef.h"

#include <string>
#include <vector>

// The text property `name`, "" when the element has none, cannot be read or
// holds none.
std::string StringProperty(GstElement* element, const char* name);

// The element has a property `name` of `type` that can be set after
// construction.
bool HasSettableProperty(GstElement* element, const char* name, GType type);

// The file an element writes or reads ("location").
std::string LocationOf(GstElement* element);

// The file or device an element opens: its "location", else its "device"
// (v4l2src, alsasrc, dvbsrc's adapter is no file), else "".
std::string DeviceOf(GstElement* element);

// The element's static sink pad "sink", or none.
GstRef<GstPad> SinkPadOf(GstElement* element);

// The element's source pads now.
std::vector<GstRef<GstPad>> SrcPadsOf(GstElement* element);
