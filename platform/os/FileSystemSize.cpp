// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/os/FileSystemSize.h"

#include <algorithm>
#include <memory>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>

namespace {

// The size of the entry at path: a regular file's byte count, 0 for any other
// kind (a dangling symbolic link included); false when there is no entry.
bool EntrySize(const std::string& path, std::int64_t& size)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) {
        size = S_ISREG(info.st_mode) ? static_cast<std::int64_t>(info.st_size) : 0;
        return true;
    }
    if (::lstat(path.c_str(), &info) == 0) {
        size = 0;
        return true;
    }
    return false;
}

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

}  // namespace

bool MatchesWildcard(std::string_view pattern, std::string_view name)
{
    // Greedy match that backtracks only to the last '*': at most
    // pattern.size() * name.size() steps, whatever the pattern.
    std::size_t p = 0;
    std::size_t n = 0;
    std::size_t star = std::string_view::npos;
    std::size_t starName = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            starName = n;
        } else if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
            ++p;
            ++n;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            n = ++starName;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

bool FindFirstEntrySize(const std::string& path, std::int64_t& size)
{
    // A NUL would silently cut the path short at the system call.
    if (path.empty() || path.find('\0') != std::string::npos)
        return false;

    const std::size_t slash = path.rfind('/');
    const std::string directory = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    const std::string_view pattern = std::string_view(path).substr(directory.size());
    if (pattern.empty())
        return false;
    if (pattern.find_first_of("*?") == std::string_view::npos)
        return EntrySize(path, size);

    // opendir opens with close-on-exec.
    const std::unique_ptr<DIR, DirCloser> dir(::opendir(directory.empty() ? "." : directory.c_str()));
    if (!dir)
        return false;
    std::vector<std::string> matches;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..")
            continue;  // the directory itself and its parent, not entries in it
        if (MatchesWildcard(pattern, name))
            matches.emplace_back(name);
    }
    std::sort(matches.begin(), matches.end());
    // An entry removed since the listing is passed over.
    for (const std::string& name : matches)
        if (EntrySize(directory + name, size))
            return true;
    return false;
}

std::optional<std::int64_t> FileSizeOf(const std::string& path)
{
    std::int64_t size = 0;
    if (path.empty() || !EntrySize(path, size))
        return std::nullopt;
    return size;
}
