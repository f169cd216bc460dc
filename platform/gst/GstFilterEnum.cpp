/*
 * Flattens a pipeline into a list of elements in written order, and hands a list of places out as
 * COM filters. The walk is recursive, so a plain bin is followed directly by its own children. The
 * enumerator shares its places with the graph, which swaps the elements inside them when it
 * rebuilds, so list positions stay valid.
 */
#include "platform/gst/GstFilterEnum.h"

#include "platform/com/ComObject.h"
#include "platform/gst/BinWalk.h"

#include <algorithm>

namespace {

bool IsDescriptionBin(GstElement* element)
{
    // An exact type match: GST_IS_BIN would also accept subclasses such as decodebin and list
    // their insides.
    const GType type = G_OBJECT_TYPE(element);
    return type == GST_TYPE_BIN || type == GST_TYPE_PIPELINE;
}

void AppendInOrder(GstBin* bin, std::vector<GstRef<GstElement>>& out)
{
    // A bin adds each new child in front of the others, and the parser adds
    // them as it reads: reversed, the children stand as they were written.
    std::vector<GstRef<GstElement>> children = ChildrenOf(bin);
    std::reverse(children.begin(), children.end());
    for (GstRef<GstElement>& child : children) {
        // Taken before the move; the reference now in out keeps the element alive during the
        // recursion.
        GstElement* element = child.get();
        out.push_back(std::move(child));
        if (IsDescriptionBin(element))
            AppendInOrder(GST_BIN(element), out);
    }
}

class TGstFilterEnum final : public ComObject<IEnumFilters> {
public:
    explicit TGstFilterEnum(std::vector<std::shared_ptr<TElementPlace>> places) : places_(std::move(places)) {}

    HRESULT Next(ULONG cFilters, IBaseFilter** ppFilter, ULONG* pcFetched) override
    {
        if (pcFetched)
            *pcFetched = 0;
        if (!ppFilter)
            return E_POINTER;
        // Without a count, a caller asking for several could not tell how many slots were filled.
        if (cFilters > 1 && !pcFetched)
            return E_POINTER;
        ULONG fetched = 0;
        // Detach passes each reference to the caller, who must release it.
        while (fetched < cFilters && next_ < places_.size())
            ppFilter[fetched++] = MakeFilter(places_[next_++]).Detach();
        if (pcFetched)
            *pcFetched = fetched;
        // With three places, Next(2) fetches two and returns S_OK; the second Next(2) fetches one
        // and returns S_FALSE.
        return fetched == cFilters ? S_OK : S_FALSE;
    }

    HRESULT Reset() override
    {
        next_ = 0;
        return S_OK;
    }

private:
    std::vector<std::shared_ptr<TElementPlace>> places_;
    std::size_t next_ = 0;
};

}  // namespace

std::vector<GstRef<GstElement>> ElementsInDescriptionOrder(GstBin* pipeline)
{
    // The pipeline itself is not listed; a null one gives an empty list.
    std::vector<GstRef<GstElement>> out;
    if (pipeline)
        AppendInOrder(pipeline, out);
    return out;
}

ComPtr<IEnumFilters> MakeFilterEnum(std::vector<std::shared_ptr<TElementPlace>> places)
{
    const ComPtr<TGstFilterEnum> filters = MakeComObject<TGstFilterEnum>(std::move(places));
    return ComPtr<IEnumFilters>(filters.get());
}
