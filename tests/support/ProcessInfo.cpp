// SPDX-License-Identifier: GPL-2.0-or-later
#include "tests/support/ProcessInfo.h"

#include "tests/support/TempDir.h"

#include <filesystem>
#include <fstream>

namespace larkspan::test {

namespace fs = std::filesystem;

namespace {

std::string Proc(pid_t pid)
{
    return "/proc/" + std::to_string(pid);
}

// A file of /proc as it is now; empty once the process has gone, also when
// it goes between the open and the read (which then fails with ESRCH).
std::string ReadProcFile(const std::string& path)
{
    try {
        return ReadFile(path);
    } catch (const std::exception&) {
        return {};
    }
}

}  // namespace

ProcessStat StatOf(pid_t pid)
{
    const std::string stat = ReadProcFile(Proc(pid) + "/stat");
    const auto paren = stat.rfind(')');
    ProcessStat result;
    if (paren == std::string::npos || paren + 4 >= stat.size())
        return result;
    result.state = stat[paren + 2];
    result.parent = static_cast<pid_t>(std::stol(stat.substr(paren + 4)));
    return result;
}

long StatusValue(pid_t pid, const std::string& key)
{
    std::ifstream status(Proc(pid) + "/status");
    std::string line;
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
    for (fs::directory_iterator end; !error && it != end; it.increment(error))
        ++count;
    return count;
}

std::set<std::string> SocketInodes(pid_t pid)
{
    std::set<std::string> inodes;
    for (const auto& [fd, target] : Descriptors(pid))
        if (target.starts_with("socket:["))
            inodes.insert(target.substr(8, target.size() - 9));
    return inodes;
}

long DescriptorFlags(pid_t pid, int fd)
{
    std::ifstream info(Proc(pid) + "/fdinfo/" + std::to_string(fd));
    std::string key, value;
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
        if (ReadProcFile(it->path() / "wchan").find("pipe_read") != std::string::npos)
            return true;
    return false;
}

}  // namespace larkspan::test
