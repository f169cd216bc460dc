// SPDX-License-Identifier: GPL-2.0-or-later
// The size query behind GET_SIZE and GET_FILE_SIZE: the dump filter's own
// byte count while it can give one, else the sizes on disk of the
// recording's files (path, then the continuation files it went on in). Both
// count every file of the recording, so the answer never falls while it
// goes on beside path.
#include "app/Main.h"
#include "platform/os/FileSystemSize.h"

std::int64_t TfrmMain::GetRecordedSize(const std::string& path)
{
    std::int64_t result = 0;
    if (UseFilterSize) {
        if (!DumpFilter) {
            UseFilterSize = false;
        } else {
            ComPtr<IDumpByteCount> counter;
            if (FAILED(DumpFilter.As(counter)) || FAILED(counter->GetByteCount(&result)))
                UseFilterSize = false;
        }
    }
    // Once the count has failed, the file system answers until the next load.
    if (!UseFilterSize) {
        std::int64_t total = 0;
        bool found = false;
        for (const std::string& file : RecordingFiles(path)) {
            std::int64_t size = 0;
            if (FindFirstEntrySize(file, size)) {
                total += size;
                found = true;
            }
        }
        if (found)
            result = total;
    }
    return result;
}
