// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/gst/ElementProperties.h"

std::string StringProperty(GstElement* element, const char* name)
{
    if (!element)
        return {};
    const GParamSpec* property = g_object_class_find_property(G_OBJECT_GET_CLASS(element), name);
    // Checked before the read, because g_object_get warns about an unknown or unreadable property,
    // and taken can only receive a string.
    if (!property || property->value_type != G_TYPE_STRING || !(property->flags & G_PARAM_READABLE))
        return {};
    gchar* taken = nullptr;
    g_object_get(element, name, &taken, nullptr);
    // g_object_get hands out a copy that must be freed; it is null when the property holds no
    // text.
    const GCharPtr value(taken);
    return value ? value.get() : "";
}

bool HasSettableProperty(GstElement* element, const char* name, GType type)
{
    if (!element)
        return false;
    const GParamSpec* property = g_object_class_find_property(G_OBJECT_GET_CLASS(element), name);
    return property && property->value_type == type && (property->flags & G_PARAM_WRITABLE) &&
           !(property->flags & G_PARAM_CONSTRUCT_ONLY);
}

std::string LocationOf(GstElement* element) { return StringProperty(element, "location"); }

std::string DeviceOf(GstElement* element)
{
    std::string device = LocationOf(element);
    return device.empty() ? StringProperty(element, "device") : device;
}

GstRef<GstPad> SinkPadOf(GstElement* element)
{
    // The lookup returns a reference that the caller owns, so it is adopted and not counted again.
    return element ? GstRef<GstPad>::Adopt(gst_element_get_static_pad(element, "sink")) : GstRef<GstPad>();
}

std::vector<GstRef<GstPad>> SrcPadsOf(GstElement* element)
{
    std::vector<GstRef<GstPad>> pads;
    if (!element)
        return pads;
    // A streaming thread may add or remove pads meanwhile. The lock keeps the list still until
    // each pad has a reference, after which the pads outlive their removal.
    GST_OBJECT_LOCK(element);
    for (const GList* p = element->srcpads; p; p = p->next)
        pads.push_back(GstRef<GstPad>::Share(GST_PAD(p->data)));
    GST_OBJECT_UNLOCK(element);
    return pads;
}
