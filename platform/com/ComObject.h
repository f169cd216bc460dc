// SPDX-License-Identifier: GPL-2.0-or-later
// The shared body of our COM-style objects: one reference count for all the
// interfaces an object implements, and QueryInterface over that list.
// Invariant: the object lives exactly as long as someone holds a reference;
// the last Release destroys it.
#pragma once

#include "platform/com/Com.h"

#include <atomic>
#include <tuple>
#include <type_traits>
#include <utility>

template <class... Interfaces>
class ComObject : public Interfaces... {
public:
    ComObject(const ComObject&) = delete;
    ComObject& operator=(const ComObject&) = delete;

    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv)
            return E_POINTER;
        *ppv = nullptr;
        if (riid == IUnknown::iid) {
            // One identity for the whole object: the first interface's IUnknown.
            *ppv = static_cast<IUnknown*>(static_cast<First*>(this));
        } else if (!(Offer<Interfaces>(riid, ppv) || ...)) {
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }

    ULONG AddRef() override { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }

    ULONG Release() override
    {
        const ULONG left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (left == 0)
            delete this;  // the counted reference was the owner
        return left;
    }

protected:
    ComObject() = default;
    virtual ~ComObject() = default;

    // Whether this object offers riid (one of its Interfaces) now; an object
    // whose abilities depend on what it wraps narrows the list here.
    virtual bool Answers(REFIID) const { return true; }

private:
    template <class I>
    bool Offer(REFIID riid, void** ppv)
    {
        if (!(riid == I::iid) || !Answers(riid))
            return false;
        *ppv = static_cast<I*>(this);
        return true;
    }

    using First = std::tuple_element_t<0, std::tuple<Interfaces...>>;
    std::atomic<ULONG> refs_{1};
};

// Makes an object with one reference, owned by the result.
template <class T, class... Args>
ComPtr<T> MakeComObject(Args&&... args)
{
    return ComPtr<T>::Attach(new T(std::forward<Args>(args)...));
}
