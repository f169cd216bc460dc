// SPDX-License-Identifier: GPL-2.0-or-later
// The size on disk of the first directory entry that matches a path: the
// file-system side of the recorded-size query.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Finds the first entry that matches path and sets size to its size; returns
// false, leaving size alone, when nothing matches. Only '*' (any run of bytes)
// and '?' (one byte) in the last path component are wildcards; every other
// byte, '[' and '\' included, stands for itself. Among several matches the
// first in ascending byte order of names counts. Every kind of entry counts:
// a regular file gives its full 64-bit size, anything else 0 (a symbolic
// link is followed). A wildcard never matches "." or "..". The empty path, a
// path ending in '/' and a path holding a NUL byte match nothing.
bool FindFirstEntrySize(const std::string& path, std::int64_t& size);

// Whether name matches pattern under the wildcard rules above.
bool MatchesWildcard(std::string_view pattern, std::string_view name);

// The size of the entry at path exactly (no wildcards; a symbolic link is
// followed): a regular file's byte count, 0 for any other kind; none when
// nothing is there. The one size-on-disk read of the program.
std::optional<std::int64_t> FileSizeOf(const std::string& path);
