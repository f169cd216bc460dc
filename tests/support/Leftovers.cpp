// SPDX-License-Identifier: GPL-2.0-or-later
#include "tests/support/Leftovers.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <vector>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace larkspan::test {

namespace {

struct ProcStat {
    char state = '?';
    pid_t parent = 0;
    pid_t group = 0;
};

// A file of /proc/PID; empty once the process is gone. Read with read(2):
// a stream throws when the process ends between its open and its read.
std::string ProcFile(pid_t pid, const char* name)
{
    const std::string path = "/proc/" + std::to_string(pid) + "/" + name;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    return text;
}

// /proc/PID/stat past the command's name, which may hold spaces and ')'.
bool ReadStat(pid_t pid, ProcStat& stat)
{
    const std::string text = ProcFile(pid, "stat");
    const auto close = text.rfind(") ");
    if (close == std::string::npos)
        return false;
    return std::sscanf(text.c_str() + close + 2, "%c %d %d", &stat.state, &stat.parent, &stat.group) == 3;
}

std::string CommandLine(pid_t pid)
{
    std::string text = ProcFile(pid, "cmdline");
    while (!text.empty() && text.back() == '\0')
        text.pop_back();
    for (char& c : text)
        if (c == '\0')
            c = ' ';
    return text.size() > 160 ? text.substr(0, 160) + "..." : text;
}

}  // namespace

std::set<pid_t> ProcessesOfThisTest()
{
    // This program is the subreaper of what it starts (AdoptOrphans): an
    // orphan becomes its child, so the kernel's lists of children, read from
    // here down, hold every process a test started, whatever its group or
    // session. Only these few files are read, not all of /proc.
    std::set<pid_t> found;
    std::vector<pid_t> parents{::getpid()};
    while (!parents.empty()) {
        const pid_t parent = parents.back();
        parents.pop_back();
        const std::string tasks = "/proc/" + std::to_string(parent) + "/task";
        // readdir(3), not a directory_iterator: nothing here may throw.
        DIR* dir = ::opendir(tasks.c_str());
        if (!dir)
            continue;
        while (const dirent* entry = ::readdir(dir)) {
            if (entry->d_name[0] < '0' || entry->d_name[0] > '9')
                continue;
            const std::string children = ProcFile(parent, ("task/" + std::string(entry->d_name) + "/children").c_str());
            const char* at = children.c_str();
            char* end = nullptr;
            for (long child; (child = std::strtol(at, &end, 10)) > 0; at = end)
                if (found.insert(static_cast<pid_t>(child)).second)
                    parents.push_back(static_cast<pid_t>(child));
        }
        ::closedir(dir);
    }
    return found;
}

void EndProcesses(const std::set<pid_t>& pids, const std::string& who)
{
    for (const pid_t pid : pids) {
        ProcStat stat;
        if (ReadStat(pid, stat) && stat.state != 'Z')
            std::fprintf(stderr, "[ LEFTOVER ] %s left process %d running (%s); ending it\n", who.c_str(), pid,
                         CommandLine(pid).c_str());
        ::kill(pid, SIGTERM);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    for (const pid_t pid : pids) {
        ProcStat stat;
        while (ReadStat(pid, stat) && stat.state != 'Z' && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (ReadStat(pid, stat) && stat.state != 'Z')
            ::kill(pid, SIGKILL);
        // Reaped within a bound: one stuck in the kernel past SIGKILL is left
        // to the end-of-run check rather than hanging the test program.
        if (stat.parent == ::getpid()) {
            const auto reapBy = std::chrono::steady_clock::now() + std::chrono::seconds(1);
            while (::waitpid(pid, nullptr, WNOHANG) == 0 && std::chrono::steady_clock::now() < reapBy)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
}

void LeftoverProcesses::OnTestStart(const ::testing::TestInfo& test)
{
    if (suite_ != test.test_suite_name()) {
        suite_ = test.test_suite_name();
        before_ = ProcessesOfThisTest();
    }
}

void LeftoverProcesses::OnTestEnd(const ::testing::TestInfo& test)
{
    std::set<pid_t> now = ProcessesOfThisTest();
    std::set<pid_t> left;
    for (const pid_t pid : now)
        if (!before_.contains(pid))
            left.insert(pid);
    if (!left.empty())
        EndProcesses(left, std::string(test.test_suite_name()) + "." + test.name());
    // What was there before stays known; what the test left is gone.
    std::erase_if(now, [&](pid_t pid) { return left.contains(pid); });
    before_ = std::move(now);
}

void LeadOwnProcessGroup()
{
    if (::getpgrp() != ::getpid())
        ::setpgid(0, 0);
}

void AdoptOrphans()
{
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
}

}  // namespace larkspan::test
