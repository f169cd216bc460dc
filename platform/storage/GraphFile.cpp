// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/storage/GraphFile.h"

#include "platform/storage/CompoundFile.h"
#include "platform/storage/CompoundFileWriter.h"
#include "platform/text/SystemErrorText.h"
#include "platform/text/Utf16.h"

// Finds the graph stream inside a compound file, reads it in pieces into a string, and writes such
// a file anew. A caller passes the stream that OpenGraphFile leaves in file to
// ReadGraphDescription. WriteGraphFile hands the whole description to WriteCompoundFile under the
// same stream name.
HRESULT OpenGraphFile(const std::string& name, TGraphFile& file)
{
    file = {};
    // A name that does not fit becomes the empty name, which names no file.
    std::u16string wideName = TextToUtf16(name);
    if (wideName.size() > kMaxGraphFileNameUnits)
        wideName.clear();

    // Compared with S_OK rather than tested with FAILED, because the answer for a file of another
    // kind is S_FALSE, which is a success code.
    if (StgIsStorageFile(wideName.c_str()) != S_OK)
        return E_FAIL;
    HRESULT hr = StgOpenStorage(wideName.c_str(), nullptr, STGM_TRANSACTED | STGM_SHARE_DENY_WRITE | STGM_READ,
                                nullptr, 0, file.storage.put());
    if (FAILED(hr))
        return hr;
    hr = file.storage->OpenStream(kGraphStreamName, nullptr, STGM_SHARE_EXCLUSIVE | STGM_READ, 0, file.stream.put());
    if (FAILED(hr))
        file = {};
    return hr;
}

HRESULT ReadGraphDescription(IStream* stream, std::string& description)
{
    if (!stream)
        return E_POINTER;
    char buffer[4096];
    for (;;) {
        ULONG got = 0;
        if (HRESULT hr = stream->Read(buffer, sizeof buffer, &got); FAILED(hr))
            return hr;
        if (got == 0)
            return S_OK;
        // The bytes are added to what description already holds, and that counts towards the limit
        // too. Exactly 1048576 bytes still pass.
        description.append(buffer, got);
        if (description.size() > kMaxDescriptionBytes)
            return ResultWithText("The graph description is larger than 1 MiB");
    }
}

HRESULT WriteGraphFile(const std::string& path, const std::string& description)
{
    return WriteCompoundFile(path, "ActiveMovieGraph", description);
}
