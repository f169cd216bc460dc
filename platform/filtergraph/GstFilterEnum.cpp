// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/filtergraph/GstFilterEnum.h"

#include "platform/com/ComObject.h"

namespace {

class TGstFilterEnum final : public ComObject<IEnumFilters> {
public:
    explicit TGstFilterEnum(std::vector<std::shared_ptr<TElementPlace>> places) : places_(std::move(places)) {}

    HRESULT Next(ULONG cFilters, IBaseFilter** ppFilter, ULONG* pcFetched) override
    {
        if (pcFetched)
            *pcFetched = 0;
        if (!ppFilter)
            return E_POINTER;
        // A short batch of several could not be told from a full one without the count, so only a
        // single fetch may omit it.
        if (cFilters > 1 && !pcFetched)
            return E_POINTER;
        ULONG fetched = 0;
        // Each filter is made anew, also after Reset, and Detach passes its one reference to the
        // caller, who must release it.
        while (fetched < cFilters && next_ < places_.size())
            ppFilter[fetched++] = MakeFilter(places_[next_++]).Detach();
        if (pcFetched)
            *pcFetched = fetched;
        // With two places left, asking for three yields two and S_FALSE.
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

ComPtr<IEnumFilters> MakeFilterEnum(std::vector<std::shared_ptr<TElementPlace>> places)
{
    const ComPtr<TGstFilterEnum> filters = MakeComObject<TGstFilterEnum>(std::move(places));
    // The result takes its own reference before the local one goes, leaving a count of one.
    return ComPtr<IEnumFilters>(filters.get());
}
