// SPDX-License-Identifier: GPL-2.0-or-later
// The filter-graph and compound-file interfaces the recorder uses. On Linux a
// filter graph is a GStreamer pipeline and each filter one of its elements
// (platform/filtergraph/FilterGraph.h makes them); compound files come from
// platform/storage/. Callers reach either only through these interfaces.
#pragma once

#include "platform/com/Com.h"

#include <string>

using WString = std::u16string;  // UTF-16 names, as the recorder passes them

struct AM_MEDIA_TYPE;  // never used: SetFileName is always given none

constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
constexpr DWORD CLSCTX_INPROC_HANDLER = 0x2;

constexpr DWORD STGM_READ = 0x00000000;
constexpr DWORD STGM_SHARE_EXCLUSIVE = 0x00000010;
constexpr DWORD STGM_SHARE_DENY_WRITE = 0x00000020;
constexpr DWORD STGM_TRANSACTED = 0x00010000;

// Failures of the compound-file layer. A file that cannot be opened at all
// gives the system's own code (HRESULT_FROM_ERRNO: no such file, permission).
constexpr HRESULT STG_E_FILENOTFOUND = MakeResult(0x80030002);   // no stream of that name in the file
constexpr HRESULT STG_E_READFAULT = MakeResult(0x8003001E);      // the file could not be read
constexpr HRESULT STG_E_INVALIDFLAG = MakeResult(0x800300FF);    // a mode other than reading
constexpr HRESULT STG_E_INVALIDHEADER = MakeResult(0x800300FB);  // not a compound file
constexpr HRESULT CLASS_E_NOAGGREGATION = MakeResult(0x80040110);
constexpr HRESULT REGDB_E_CLASSNOTREG = MakeResult(0x80040154);
// A filter's file name can change only while its graph is stopped.
constexpr HRESULT VFW_E_WRONG_STATE = MakeResult(0x80040227);
// A state change is still under way (GetState).
constexpr HRESULT VFW_S_STATE_INTERMEDIATE = MakeResult(0x00040237);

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
    // The stream holds a gst-launch description in UTF-8; the graph's
    // pipeline becomes the one it describes. A description that does not
    // build fails with a code whose text is GStreamer's message.
    virtual HRESULT Load(IStream* stm) = 0;
};

class IBaseFilter : public IUnknown {
public:
    static constexpr IID iid{0x56A86895, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
    // The element's name in the pipeline (for tools and log lines).
    virtual std::string Name() const = 0;
    // The name of the element's kind, such as "filesink" (for tools).
    virtual std::string FactoryName() const = 0;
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
    // The filters in the order the description names them, left to right,
    // the insides of its bins included.
    virtual HRESULT EnumFilters(IEnumFilters** ppEnum) = 0;
};

class IFileSinkFilter : public IUnknown {
public:
    static constexpr IID iid{0xA2104830, 0x7C70, 0x11CF, {0x8B, 0xCE, 0x00, 0xAA, 0x00, 0xA3, 0xF1, 0xA6}};
    // Sets the element's location. Only while the graph is stopped:
    // VFW_E_WRONG_STATE otherwise (a writer keeps its old file open). The
    // file gets exactly the name's bytes (Utf16ToText), also with a writer
    // that numbers its files: a '%' is never taken as a conversion there.
    // E_INVALIDARG for units that no 8-bit text converts to.
    virtual HRESULT SetFileName(const char16_t* fileName, const AM_MEDIA_TYPE* mt) = 0;
    // The file name as SetFileName was given it (or as the graph file set it).
    virtual HRESULT GetCurFile(WString* fileName, AM_MEDIA_TYPE* mt) = 0;
};

using OAFilterState = std::int32_t;
constexpr OAFilterState State_Stopped = 0;
constexpr OAFilterState State_Paused = 1;
constexpr OAFilterState State_Running = 2;

// The graph's run control. Run: S_OK when running, S_FALSE while the change
// is still under way; a failure's text carries the pipeline's own error.
// Stop drains a started graph (end-of-stream, at most 5 s) before it stops,
// so the recording is complete; it works from running and from paused.
// An error that the pipeline posts later (disk full, device gone) is logged
// and stops the graph at once: from then on GetState answers State_Stopped,
// Pause and Stop only confirm that (nothing reopens the file), and the next
// Run starts afresh. A holder that keeps its own "running" flag learns of
// such a stop from GetState(0, ...) answering State_Stopped.
class IMediaControl : public IUnknown {
public:
    static constexpr IID iid{0x56A868B1, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
    virtual HRESULT Run() = 0;
    virtual HRESULT Pause() = 0;
    virtual HRESULT Stop() = 0;
    // The state the graph is in or heading for; waits up to msTimeout for a
    // change under way (VFW_S_STATE_INTERMEDIATE when it has not ended).
    virtual HRESULT GetState(std::int32_t msTimeout, OAFilterState* state) = 0;
};

class IDumpByteCount : public IUnknown {
public:
    static constexpr IID iid{0x39641B79, 0x3969, 0x4F8F, {0x92, 0x67, 0x94, 0x02, 0x33, 0x84, 0xEC, 0x0B}};
    // The length of what the writer has written to its file; fails when the
    // writer cannot tell (no sink pad of its own, as with splitmuxsink).
    virtual HRESULT GetByteCount(std::int64_t* count) = 0;
};
