// SPDX-License-Identifier: GPL-2.0-or-later
// A read-only stream over bytes in memory: how the graph tool hands a
// description to a graph exactly as a graph file's stream would.
#include "platform/storage/MemoryStream.h"

#include "platform/com/ComObject.h"

#include <algorithm>
#include <cstring>

namespace {

class TMemoryStream final : public ComObject<IStream> {
public:
    explicit TMemoryStream(std::string bytes) : bytes_(std::move(bytes)) {}

    HRESULT Read(void* pv, ULONG cb, ULONG* pcbRead) override
    {
        if (pcbRead)
            *pcbRead = 0;
        if (!pv && cb > 0)
            return E_POINTER;
        const std::size_t count = std::min<std::size_t>(cb, bytes_.size() - position_);
        if (count > 0)
            std::memcpy(pv, bytes_.data() + position_, count);
        position_ += count;
        if (pcbRead)
            *pcbRead = static_cast<ULONG>(count);
        return S_OK;
    }

private:
    std::string bytes_;
    std::size_t position_ = 0;
};

}  // namespace

HRESULT CreateMemoryStream(std::string bytes, IStream** ppstm)
{
    if (!ppstm)
        return E_POINTER;
    *ppstm = MakeComObject<TMemoryStream>(std::move(bytes)).Detach();
    return S_OK;
}
