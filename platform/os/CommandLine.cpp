// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/os/CommandLine.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

enum class FileKind { Missing, NotExecutable, Executable };

// Any stat failure counts as Missing, and so does a directory, which would otherwise pass the
// execute check through its search permission.
FileKind Examine(const std::string& path)
{
    struct stat info{};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return FileKind::Missing;
    // AT_EACCESS checks against the effective user and group; the default would use the real ones.
    return ::faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) == 0 ? FileKind::Executable
                                                                       : FileKind::NotExecutable;
}

// The executable that candidate names, or empty; notes a file that exists
// but may not be executed.
std::string Locate(const std::string& candidate, const std::string& applicationDir, bool& sawNotExecutable)
{
    std::vector<std::string> places;
    if (candidate.find('/') != std::string::npos) {
        places.push_back(candidate);
    } else {
        if (!applicationDir.empty())
            places.push_back(applicationDir + candidate);
        // An empty PATH entry would mean the current directory: not searched.
        const char* path = std::getenv("PATH");
        std::string_view rest = path ? path : "";
        while (!rest.empty()) {
            const auto colon = rest.find(':');
            // Without a colon left, colon is npos and substr takes the whole remainder as the last
            // directory.
            const std::string_view dir = rest.substr(0, colon);
            rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
            if (!dir.empty())
                places.push_back(std::string(dir) + "/" + candidate);
        }
    }
    for (const std::string& place : places) {
        switch (Examine(place)) {
        case FileKind::Executable:
            return place;
        case FileKind::NotExecutable:
            // The search goes on, since a later place may still hold an executable file of that
            // name.
            sawNotExecutable = true;
            break;
        case FileKind::Missing:
            break;
        }
    }
    return {};
}

std::vector<std::string> SplitAtBlanks(std::string_view text)
{
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && IsBlank(text[i]))
            ++i;
        const std::size_t start = i;
        while (i < text.size() && !IsBlank(text[i]))
            ++i;
        if (i > start)
            words.emplace_back(text.substr(start, i - start));
    }
    return words;
}

}  // namespace

// Tries ever longer prefixes, the shortest first, and stops at the first one Locate finds. For
// "/opt/my tool -x" it tries "/opt/my", then "/opt/my tool"; if the second is executable, the only
// argument is "-x". On failure out is left untouched.
HRESULT SplitCommandLine(const std::string& commandLine, const std::string& applicationDir, TCommandLine& out)
{
    bool sawNotExecutable = false;
    // end also takes the value size(), so that the whole line is tried as the last prefix.
    for (std::size_t end = 0; end <= commandLine.size(); ++end) {
        if (end < commandLine.size() && !IsBlank(commandLine[end]))
            continue;
        // In a run of blanks only the first one ends a prefix; the others would repeat the search
        // with trailing blanks added.
        if (end == 0 || IsBlank(commandLine[end - 1]))
            continue;  // no new prefix ends here
        std::string program = Locate(commandLine.substr(0, end), applicationDir, sawNotExecutable);
        if (program.empty())
            continue;
        out.Program = std::move(program);
        out.Arguments = SplitAtBlanks(std::string_view(commandLine).substr(end));
        return S_OK;
    }
    // The flag gathers over all prefixes, so one file without execute permission anywhere decides
    // for EACCES.
    return HRESULT_FROM_ERRNO(sawNotExecutable ? EACCES : ENOENT);
}
