// The filter-graph and compound-file interfaces the recorder uses. On Linux a
// filter graph is a GStreamer pipeline and each filter one of its elements;
// the implementation lives in platform/ and is reached only through these.
#pragma once

#include "platform/Com.h"

#include <string>

using WString = std::u16string;  // UTF-16 names, as the recorder passes them

struct AM_MEDIA_TYPE;  // never used: SetFileName is always given none

constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
constexpr DWORD CLSCTX_INPROC_HANDLER = 0x2;

constexpr DWORD STGM_READ = 0x00000000;
constexpr DWORD STGM_SHARE_EXCLUSIVE = 0x00000010;
constexpr DWORD STGM_SHARE_DENY_WRITE = 0x00000020;
constexpr DWORD STGM_TRANSACTED = 0x00010000;

constexpr CLSID CLSID_FilterGraph{0xE436EBB3, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};

class IStream : public IUnknown {
public:
    static constexpr IID iid{0x0000000C, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
    // Reads up to cb bytes; *pcbRead gets the count (0 at the end).
    virtual HRESULT Read(void* pv, ULONG cb, ULONG* pcbRead) = 0;
};

class IStorage : public IUnknown {
public:
    static constexpr IID iid{0x0000000B, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
    virtual HRESULT OpenStream(const char16_t* name, void* reserved1, DWORD mode, DWORD reserved2, IStream** ppstm) = 0;
};

class IPersistStream : public IUnknown {
public:
    static constexpr IID iid{0x00000109, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
    virtual HRESULT Load(IStream* stm) = 0;
};

class IBaseFilter : public IUnknown {
public:
    static constexpr IID iid{0x56A86895, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
    // The element's name in the pipeline (for tools and log lines).
    virtual std::string Name() const = 0;
};

class IEnumFilters : public IUnknown {
public:
    static constexpr IID iid{0x56A86893, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
    virtual HRESULT Next(ULONG cFilters, IBaseFilter** ppFilter, ULONG* pcFetched) = 0;
    virtual HRESULT Reset() = 0;
};

class IGraphBuilder : public IUnknown {
public:
    static constexpr IID iid{0x56A868A9, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
    virtual HRESULT EnumFilters(IEnumFilters** ppEnum) = 0;
};

class IFileSinkFilter : public IUnknown {
public:
    static constexpr IID iid{0xA2104830, 0x7C70, 0x11CF, {0x8B, 0xCE, 0x00, 0xAA, 0x00, 0xA3, 0xF1, 0xA6}};
    virtual HRESULT SetFileName(const char16_t* fileName, const AM_MEDIA_TYPE* mt) = 0;
};

class IMediaControl : public IUnknown {
public:
    static constexpr IID iid{0x56A868B1, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
    virtual HRESULT Run() = 0;
    virtual HRESULT Pause() = 0;
    virtual HRESULT Stop() = 0;
};

class IDumpByteCount : public IUnknown {
public:
    static constexpr IID iid{0x39641B79, 0x3969, 0x4F8F, {0x92, 0x67, 0x94, 0x02, 0x33, 0x84, 0xEC, 0x0B}};
    virtual HRESULT GetByteCount(std::int64_t* count) = 0;
};

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID riid, void** ppv);
HRESULT StgIsStorageFile(const char16_t* name);
HRESULT StgOpenStorage(const char16_t* name, IStorage* priority, DWORD mode, void* exclude, DWORD reserved,
                       IStorage** ppstg);

// The graph engine for the process: called once by the program entry before
// any graph exists, and once after the last one is gone.
void CoInitialize();
void CoUninitialize();
