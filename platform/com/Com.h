// SPDX-License-Identifier: GPL-2.0-or-later
// The small COM-style object model the recorder is written against: signed
// 32-bit result codes, interface identifiers, counted references.
// Invariant: a ComPtr holds exactly one reference to its object, or none.
#pragma once

#include <cstdint>
#include <utility>

using HRESULT = std::int32_t;
using ULONG = std::uint32_t;
using DWORD = std::uint32_t;

constexpr HRESULT MakeResult(std::uint32_t bits) { return static_cast<HRESULT>(bits); }

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = MakeResult(0x80004001);
constexpr HRESULT E_NOINTERFACE = MakeResult(0x80004002);
constexpr HRESULT E_POINTER = MakeResult(0x80004003);
constexpr HRESULT E_ABORT = MakeResult(0x80004004);
constexpr HRESULT E_FAIL = MakeResult(0x80004005);
constexpr HRESULT E_UNEXPECTED = MakeResult(0x8000FFFF);
constexpr HRESULT E_OUTOFMEMORY = MakeResult(0x8007000E);
constexpr HRESULT E_INVALIDARG = MakeResult(0x80070057);

// Codes that carry a system errno value; SystemErrorText gives strerror's text.
constexpr std::uint32_t FACILITY_ERRNO = 0x0F0;
constexpr HRESULT HRESULT_FROM_ERRNO(int e)
{
    return MakeResult(0x80000000u | (FACILITY_ERRNO << 16) | (static_cast<std::uint32_t>(e) & 0xFFFFu));
}
constexpr bool IsErrnoResult(HRESULT hr)
{
    return hr < 0 && ((static_cast<std::uint32_t>(hr) >> 16) & 0x7FFu) == FACILITY_ERRNO;
}
constexpr int ErrnoOfResult(HRESULT hr) { return static_cast<int>(static_cast<std::uint32_t>(hr) & 0xFFFFu); }

constexpr bool FAILED(HRESULT hr) { return hr < 0; }
constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }

struct GUID {
    std::uint32_t Data1;
    std::uint16_t Data2;
    std::uint16_t Data3;
    std::uint8_t Data4[8];
    friend constexpr bool operator==(const GUID& a, const GUID& b)
    {
        if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3)
            return false;
        for (int i = 0; i < 8; ++i)
            if (a.Data4[i] != b.Data4[i])
                return false;
        return true;
    }
};
using IID = GUID;
using CLSID = GUID;
using REFIID = const IID&;
using REFCLSID = const CLSID&;

// Every interface names its identifier as `static constexpr IID iid`.
class IUnknown {
public:
    static constexpr IID iid{0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
    virtual HRESULT QueryInterface(REFIID riid, void** ppv) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    ~IUnknown() = default;
};

template <class T>
class ComPtr {
public:
    ComPtr() = default;
    ComPtr(std::nullptr_t) {}
    // Takes a new reference of its own.
    explicit ComPtr(T* p) : p_(p) { if (p_) p_->AddRef(); }
    ComPtr(const ComPtr& o) : ComPtr(o.p_) {}
    ComPtr(ComPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    ~ComPtr() { Release(); }
    ComPtr& operator=(ComPtr o) noexcept { std::swap(p_, o.p_); return *this; }

    // Adopts a reference that the caller already owns.
    static ComPtr Attach(T* p) { ComPtr r; r.p_ = p; return r; }
    T* Detach() { return std::exchange(p_, nullptr); }

    void Release()
    {
        if (T* p = std::exchange(p_, nullptr))
            p->Release();
    }
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    // For out parameters: drops the held reference first.
    T** put() { Release(); return &p_; }
    void** put_void() { return reinterpret_cast<void**>(put()); }

    // Asks the object for another of its interfaces.
    template <class I>
    HRESULT As(ComPtr<I>& out) const
    {
        if (!p_)
            return E_POINTER;
        return p_->QueryInterface(I::iid, out.put_void());
    }

private:
    T* p_ = nullptr;
};
