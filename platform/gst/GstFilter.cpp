#include "platform/gst/GstFilter.h"

#include "platform/com/ComObject.h"
#include "platform/text/Utf16.h"
#include "platform/gst/WrittenExtent.h"


namespace {

bool HasSourcePads(GstElement* element)
{
    if (element->numsrcpads > 0)
        return true;
    for (const GList* t = gst_element_class_get_pad_template_list(GST_ELEMENT_GET_CLASS(element)); t; t = t->next)
        if (GST_PAD_TEMPLATE_DIRECTION(static_cast<GstPadTemplate*>(t->data)) == GST_PAD_SRC)
            return true;
    return false;
}

bool HasWritableLocation(GstElement* element)
{
    const GParamSpec* property = g_object_class_find_property(G_OBJECT_GET_CLASS(element), "location");
    return property && property->value_type == G_TYPE_STRING && (property->flags & G_PARAM_WRITABLE) &&
           !(property->flags & G_PARAM_CONSTRUCT_ONLY);
}

class TGstFilter final : public ComObject<IBaseFilter, IFileSinkFilter, IDumpByteCount> {
public:
    explicit TGstFilter(std::shared_ptr<TElementPlace> place)
        : place_(std::move(place)), fileWriter_(IsFileWriter(Element()))
    {
        if (fileWriter_)
            TrackWrittenExtent(SinkPad().get());
    }

    std::string Name() const override
    {
        GCharPtr name(gst_object_get_name(GST_OBJECT(Element())));
        return name ? name.get() : "";
    }

    std::string FactoryName() const override
    {
        GstElementFactory* factory = gst_element_get_factory(Element());
        return factory ? gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory)) : G_OBJECT_TYPE_NAME(Element());
    }

    HRESULT SetFileName(const char16_t* fileName, const AM_MEDIA_TYPE*) override
    {
        if (!fileName)
            return E_POINTER;
        const auto location = Utf16ToUtf8(fileName);
        if (!location)
            return E_INVALIDARG;
        // A writer holds its file open from READY on (filesink opens it on
        // the way there) and ignores a new location until it is back in NULL.
        GstState state = GST_STATE_VOID_PENDING, pending = GST_STATE_VOID_PENDING;
        gst_element_get_state(Element(), &state, &pending, 0);
        if (state != GST_STATE_NULL || pending != GST_STATE_VOID_PENDING)
            return VFW_E_WRONG_STATE;
        g_object_set(Element(), "location", location->c_str(), nullptr);
        gchar* taken = nullptr;
        g_object_get(Element(), "location", &taken, nullptr);
        const GCharPtr now(taken);
        if (*location != (now ? now.get() : ""))
            return VFW_E_WRONG_STATE;
        ResetWrittenExtent(SinkPad().get());
        return S_OK;
    }

    // How far the data on the writer's own sink pad has reached in its file.
    HRESULT GetByteCount(std::int64_t* count) override
    {
        if (!count)
            return E_POINTER;
        const GstRef<GstPad> pad = SinkPad();
        if (!pad)
            return E_FAIL;
        // The tracker follows a writer's pad from the filter's making on
        // (TrackWrittenExtent). The writer's own position is no substitute:
        // it counts a flushed buffer twice for a moment.
        const auto extent = WrittenExtent(pad.get());
        if (!extent)
            return E_FAIL;
        *count = *extent;
        return S_OK;
    }

protected:
    bool Answers(REFIID riid) const override
    {
        return fileWriter_ || !(riid == IFileSinkFilter::iid || riid == IDumpByteCount::iid);
    }

private:
    GstRef<GstPad> SinkPad() const
    {
        return GstRef<GstPad>::Adopt(gst_element_get_static_pad(Element(), "sink"));
    }

    GstElement* Element() const { return place_->element.get(); }

    std::shared_ptr<TElementPlace> place_;
    bool fileWriter_;
};

}  // namespace

bool IsFileWriter(GstElement* element)
{
    return element && !HasSourcePads(element) && HasWritableLocation(element);
}

ComPtr<IBaseFilter> MakeFilter(std::shared_ptr<TElementPlace> place)
{
    const ComPtr<TGstFilter> filter = MakeComObject<TGstFilter>(std::move(place));
    return ComPtr<IBaseFilter>(filter.get());
}
