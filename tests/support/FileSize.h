// SPDX-License-Identifier: GPL-2.0-or-later
// A file's size, and waiting for a file to grow.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace larkspan::test {

// The file's size in bytes; -1 when it does not exist.
std::int64_t FileSize(const std::string& path);

// Waits until the file holds at least atLeast bytes; false after timeout.
bool WaitForFileSize(const std::string& path, std::int64_t atLeast, std::chrono::milliseconds timeout);

}  // namespace larkspan::test
