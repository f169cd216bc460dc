// SPDX-License-Identifier: GPL-2.0-or-later
// Compound files (OLE2 structured storage) read through libgsf: the graph
// file's root storage and its streams. Read-only: the recorder never writes
// a graph file. The share and transaction flags have no meaning for a reader
// on Linux; the file is read through its own descriptor while it is open.
#include "platform/storage/CompoundFile.h"

#include "platform/com/ComObject.h"
#include "platform/glib/GObjectPtr.h"
#include "platform/text/Utf16.h"

#include <gsf/gsf-infile-msole.h>
#include <gsf/gsf-infile.h>
#include <gsf/gsf-input-stdio.h>
#include <gsf/gsf-input.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

constexpr unsigned char kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
constexpr DWORD kWriteModes = 0x3;  // STGM_WRITE, STGM_READWRITE

struct FileClose {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileClose>;

// Opens a regular file for reading (close-on-exec); the system's code when
// it cannot be opened.
HRESULT OpenForReading(const char16_t* name, FilePtr& file, std::string& path)
{
    if (!name)
        return E_POINTER;
    auto text = Utf16ToText(name);
    if (!text)
        return E_INVALIDARG;
    path = std::move(*text);
    file.reset(std::fopen(path.c_str(), "rbe"));
    if (!file)
        return HRESULT_FROM_ERRNO(errno);
    struct stat st {};
    if (fstat(fileno(file.get()), &st) != 0)
        return HRESULT_FROM_ERRNO(errno);
    if (S_ISDIR(st.st_mode))
        return HRESULT_FROM_ERRNO(EISDIR);
    return S_OK;
}

// The root storage of a file that opens as a compound file.
HRESULT OpenCompoundFile(const char16_t* name, GObjectPtr<GsfInfile>& root)
{
    FilePtr file;
    std::string path;
    if (HRESULT hr = OpenForReading(name, file, path); FAILED(hr))
        return hr;
    unsigned char head[sizeof kSignature] = {};
    const std::size_t got = std::fread(head, 1, sizeof head, file.get());
    if (got < sizeof head && std::ferror(file.get()))
        return STG_E_READFAULT;
    if (got < sizeof head || std::memcmp(head, kSignature, sizeof head) != 0)
        return STG_E_INVALIDHEADER;
    std::rewind(file.get());
    // libgsf closes the FILE with the input.
    GObjectPtr<GsfInput> input(gsf_input_stdio_new_FILE(path.c_str(), file.release(), FALSE));
    if (!input)
        return STG_E_READFAULT;
    GErrorOut error;
    root.reset(gsf_infile_msole_new(input.get(), error.put()));
    return root ? S_OK : STG_E_INVALIDHEADER;
}

class TCompoundStream final : public ComObject<IStream> {
public:
    explicit TCompoundStream(GObjectPtr<GsfInput> input) : input_(std::move(input)) {}

    HRESULT Read(void* pv, ULONG cb, ULONG* pcbRead) override
    {
        if (pcbRead)
            *pcbRead = 0;
        if (!pv && cb > 0)
            return E_POINTER;
        const gsf_off_t left = gsf_input_remaining(input_.get());
        const auto count = static_cast<std::size_t>(std::min<gsf_off_t>(cb, std::max<gsf_off_t>(left, 0)));
        if (count > 0 && !gsf_input_read(input_.get(), count, static_cast<guint8*>(pv)))
            return STG_E_READFAULT;
        if (pcbRead)
            *pcbRead = static_cast<ULONG>(count);
        return S_OK;
    }

private:
    GObjectPtr<GsfInput> input_;
};

class TCompoundStorage final : public ComObject<IStorage> {
public:
    explicit TCompoundStorage(GObjectPtr<GsfInfile> root) : root_(std::move(root)) {}

    HRESULT OpenStream(const char16_t* name, void*, DWORD mode, DWORD, IStream** ppstm) override
    {
        if (!ppstm)
            return E_POINTER;
        *ppstm = nullptr;
        if (!name)
            return E_POINTER;
        if (mode & kWriteModes)
            return STG_E_INVALIDFLAG;
        auto text = Utf16ToText(name);
        if (!text)
            return STG_E_FILENOTFOUND;
        GObjectPtr<GsfInput> child(gsf_infile_child_by_name(root_.get(), text->c_str()));
        // A storage inside the file is not a stream.
        if (!child || (GSF_IS_INFILE(child.get()) && gsf_infile_num_children(GSF_INFILE(child.get())) >= 0))
            return STG_E_FILENOTFOUND;
        *ppstm = MakeComObject<TCompoundStream>(std::move(child)).Detach();
        return S_OK;
    }

private:
    GObjectPtr<GsfInfile> root_;
};

}  // namespace

HRESULT StgIsStorageFile(const char16_t* name)
{
    GObjectPtr<GsfInfile> root;
    const HRESULT hr = OpenCompoundFile(name, root);
    if (hr == STG_E_INVALIDHEADER)
        return S_FALSE;
    return hr;
}

HRESULT StgOpenStorage(const char16_t* name, IStorage* priority, DWORD mode, void* exclude, DWORD,
                       IStorage** ppstg)
{
    if (!ppstg)
        return E_POINTER;
    *ppstg = nullptr;
    if (priority || exclude)
        return E_INVALIDARG;
    if (mode & kWriteModes)
        return STG_E_INVALIDFLAG;
    GObjectPtr<GsfInfile> root;
    if (HRESULT hr = OpenCompoundFile(name, root); FAILED(hr))
        return hr;
    *ppstg = MakeComObject<TCompoundStorage>(std::move(root)).Detach();
    return S_OK;
}
