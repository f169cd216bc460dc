#include "platform/gst/GstFilterEnum.h"

#include "platform/com/ComObject.h"
#include "platform/gst/GstFilter.h"

#include <algorithm>

namespace {

// A bin's children, newest first as the bin keeps them; on a concurrent
// change the walk starts over.
std::vector<GstRef<GstElement>> ChildrenNewestFirst(GstBin* bin)
{
    std::vector<GstRef<GstElement>> children;
    GstIteratorPtr it(gst_bin_iterate_elements(bin));
    GValue item = G_VALUE_INIT;
    for (bool done = false; !done;) {
        switch (gst_iterator_next(it.get(), &item)) {
        case GST_ITERATOR_OK:
            children.push_back(GstRef<GstElement>::Share(GST_ELEMENT(g_value_get_object(&item))));
            g_value_reset(&item);
            break;
        case GST_ITERATOR_RESYNC:
            children.clear();
            gst_iterator_resync(it.get());
            break;
        case GST_ITERATOR_ERROR:
        case GST_ITERATOR_DONE:
            done = true;
            break;
        }
    }
    g_value_unset(&item);
    return children;
}

bool IsDescriptionBin(GstElement* element)
{
    const GType type = G_OBJECT_TYPE(element);
    return type == GST_TYPE_BIN || type == GST_TYPE_PIPELINE;
}

void AppendInOrder(GstBin* bin, std::vector<GstRef<GstElement>>& out)
{
    // A bin adds each new child in front of the others, and the parser adds
    // them as it reads: reversed, the children stand as they were written.
    std::vector<GstRef<GstElement>> children = ChildrenNewestFirst(bin);
    std::reverse(children.begin(), children.end());
    for (GstRef<GstElement>& child : children) {
        GstElement* element = child.get();
        out.push_back(std::move(child));
        if (IsDescriptionBin(element))
            AppendInOrder(GST_BIN(element), out);
    }
}

class TGstFilterEnum final : public ComObject<IEnumFilters> {
public:
    explicit TGstFilterEnum(std::vector<GstRef<GstElement>> elements) : elements_(std::move(elements)) {}

    HRESULT Next(ULONG cFilters, IBaseFilter** ppFilter, ULONG* pcFetched) override
    {
        if (pcFetched)
            *pcFetched = 0;
        if (!ppFilter)
            return E_POINTER;
        if (cFilters > 1 && !pcFetched)
            return E_POINTER;
        ULONG fetched = 0;
        while (fetched < cFilters && next_ < elements_.size())
            ppFilter[fetched++] = MakeFilter(elements_[next_++].get()).Detach();
        if (pcFetched)
            *pcFetched = fetched;
        return fetched == cFilters ? S_OK : S_FALSE;
    }

    HRESULT Reset() override
    {
        next_ = 0;
        return S_OK;
    }

private:
    std::vector<GstRef<GstElement>> elements_;
    std::size_t next_ = 0;
};

}  // namespace

std::vector<GstRef<GstElement>> ElementsInDescriptionOrder(GstBin* pipeline)
{
    std::vector<GstRef<GstElement>> out;
    if (pipeline)
        AppendInOrder(pipeline, out);
    return out;
}

ComPtr<IEnumFilters> MakeFilterEnum(std::vector<GstRef<GstElement>> elements)
{
    const ComPtr<TGstFilterEnum> filters = MakeComObject<TGstFilterEnum>(std::move(elements));
    return ComPtr<IEnumFilters>(filters.get());
}
