// SPDX-License-Identifier: GPL-2.0-or-later
#include "tests/support/ProcessInfo.h"

#include "platform/os/UniqueFd.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

#include <fcntl.h>
#include <unistd.h>

namespace larkspan::test {

namespace fs = std::filesystem;

namespace {

// Each call reads /proc afresh and keeps nothing, so two calls about one pid may see different
// moments of its life. Single files go through ProcFileText or a stream, directory listings
// through iterators that report trouble in an error code. The readers build on each other:
// ZombieChildren asks StatOf about each numbered entry, and SocketInodes picks the sockets out of
// Descriptors.
std::string Proc(pid_t pid)
{
    return "/proc/" + std::to_string(pid);
}

}  // namespace

std::string ProcFileText(const std::string& path)
{
    // read(2), not a stream: a stream throws when the process ends between
    // the open and the read (ESRCH).
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd)
        return {};
    std::string text;
    char buffer[4096];
    // Loops because a file may be longer than the buffer. A failed read ends the loop as the end
    // of the file does, and what came before it is returned.
    for (ssize_t n; (n = ::read(fd.Get(), buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(n));
    return text;
}

ProcessStat StatOf(pid_t pid)
{
    // Past the command's name, which may hold spaces and ')'.
    const std::string stat = ProcFileText(Proc(pid) + "/stat");
    // The last ") " ends the name: in "42 (a) b) S 1" it is the one before S, so the scan gives
    // 'S' and 1.
    const auto paren = stat.rfind(") ");
    ProcessStat result;
    // A fresh result, so that a half-scanned one never shows a state without its parent.
    if (paren == std::string::npos || std::sscanf(stat.c_str() + paren + 2, "%c %d", &result.state, &result.parent) != 2)
        return {};
    return result;
}

long StatusValue(pid_t pid, const std::string& key)
{
    std::ifstream status(Proc(pid) + "/status");
    std::string line;
    // The colon makes the whole name match, not a prefix of it. For "VmRSS:  1234 kB" stol skips
    // the blanks and stops at the unit, giving 1234.
    while (std::getline(status, line))
        if (line.starts_with(key + ":"))
            return std::stol(line.substr(key.size() + 1));
    return -1;
}

std::map<int, std::string> Descriptors(pid_t pid)
{
    std::map<int, std::string> descriptors;
    std::error_code error;
    for (fs::directory_iterator it(Proc(pid) + "/fd", error), end; !error && it != end; it.increment(error)) {
        // Kept apart from error: a descriptor closed since it was listed is left out, and the loop
        // goes on.
        std::error_code gone;
        const std::string target = fs::read_symlink(it->path(), gone).string();
        if (!gone)
            descriptors.emplace(std::stoi(it->path().filename().string()), target);
    }
    return descriptors;
}

int OpenDescriptors(pid_t pid)
{
    std::error_code error;
    fs::directory_iterator it(Proc(pid) + "/fd", error);
    if (error)
        return -1;
    int count = 0;
    // For this process itself the count includes the descriptor that the iterator holds on the
    // directory.
    for (fs::directory_iterator end; !error && it != end; it.increment(error))
        ++count;
    return count;
}

std::set<std::string> SocketInodes(pid_t pid)
{
    std::set<std::string> inodes;
    // "socket:[123]" has 12 characters: 8 before the inode and one after it, so 12 - 9 = 3 are
    // taken.
    for (const auto& [fd, target] : Descriptors(pid))
        if (target.starts_with("socket:["))
            inodes.insert(target.substr(8, target.size() - 9));
    return inodes;
}

long DescriptorFlags(pid_t pid, int fd)
{
    std::ifstream info(Proc(pid) + "/fdinfo/" + std::to_string(fd));
    std::string key, value;
    // The flags are written in octal: "02000002" is read as 524290.
    while (info >> key >> value)
        if (key == "flags:")
            return std::stol(value, nullptr, 8);
    return -1;
}

std::vector<pid_t> ZombieChildren(pid_t parent)
{
    std::vector<pid_t> zombies;
    std::error_code error;
    for (fs::directory_iterator it("/proc", error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const auto pid = static_cast<pid_t>(std::stol(name));
        // A process that went after it was listed has state 0 here and is passed over.
        const ProcessStat stat = StatOf(pid);
        if (stat.state == 'Z' && stat.parent == parent)
            zombies.push_back(pid);
    }
    return zombies;
}

bool SomeThreadWaitsInAPipeRead()
{
    // A thread may end while its files are read.
    std::error_code error;
    for (fs::directory_iterator it("/proc/self/task", error), end; !error && it != end; it.increment(error))
        if (ProcFileText(it->path() / "wchan").find("pipe_read") != std::string::npos)
            return true;
    return false;
}

}  // namespace larkspan::test
