// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/gst/FileWriter.h"

#include "platform/gst/ElementProperties.h"

namespace {

bool HasSourcePads(GstElement* element)
{
    if (element->numsrcpads > 0)
        return true;
    // An element that adds its source pads later, as a demuxer does, has none yet; its class's
    // templates already show them.
    for (const GList* t = gst_element_class_get_pad_template_list(GST_ELEMENT_GET_CLASS(element)); t; t = t->next)
        if (GST_PAD_TEMPLATE_DIRECTION(static_cast<GstPadTemplate*>(t->data)) == GST_PAD_SRC)
            return true;
    return false;
}

}  // namespace

bool IsFileWriter(GstElement* element)
{
    // The null test comes first because HasSourcePads reads the element unchecked.
    return element && !HasSourcePads(element) && HasSettableProperty(element, "location", G_TYPE_STRING);
}
