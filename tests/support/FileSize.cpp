// SPDX-License-Identifier: GPL-2.0-or-later
#include "tests/support/FileSize.h"

#include "tests/support/Waiting.h"

#include <filesystem>

namespace larkspan::test {

// Reads a file's size without throwing and waits for it to reach a minimum. Any error gives -1,
// not just a missing file.
std::int64_t FileSize(const std::string& path)
{
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    return ec ? -1 : static_cast<std::int64_t>(size);
}

bool WaitForFileSize(const std::string& path, std::int64_t atLeast, std::chrono::milliseconds timeout)
{
    // An atLeast of 0 waits for the file to exist, since -1 falls short of it.
    return WaitUntil([&] { return FileSize(path) >= atLeast; }, timeout, std::chrono::milliseconds(50));
}

}  // namespace larkspan::test
