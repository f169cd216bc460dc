// A pipeline element seen as a filter of the graph. Every element is an
// IBaseFilter; a file writer also answers IFileSinkFilter (its file name is
// the element's location) and IDumpByteCount (the bytes it has written).
#pragma once

#include "platform/com/DirectShow.h"

#include <gst/gst.h>

// A file writer is a sink element (no source pads, none it could make) with
// a writable text property "location": filesink, multifilesink, splitmuxsink.
bool IsFileWriter(GstElement* element);

ComPtr<IBaseFilter> MakeFilter(GstElement* element);
