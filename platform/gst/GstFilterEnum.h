// The graph's filters in the order the user wrote them.
#pragma once

#include "platform/com/DirectShow.h"
#include "platform/gst/GstRef.h"

#include <vector>

// The elements of pipeline in the order in which they stand in its
// description, left to right. A bin that the description itself made
// ("( ... )", a plain bin) is listed and then walked; an element that is a
// bin by its own nature (splitmuxsink, decodebin) is listed alone, since its
// insides are its own.
std::vector<GstRef<GstElement>> ElementsInDescriptionOrder(GstBin* pipeline);

// An enumerator over a fixed list of elements.
ComPtr<IEnumFilters> MakeFilterEnum(std::vector<GstRef<GstElement>> elements);
