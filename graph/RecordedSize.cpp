// The size query behind GET_SIZE and GET_FILE_SIZE: the dump filter's own
// byte count while it can give one, else the size on disk of the file being
// written now (a continuation file once the recording went on beside path).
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
        std::int64_t size = 0;
        if (FindFirstEntrySize(FileBeingWritten(path), size))
            result = size;
    }
    return result;
}
