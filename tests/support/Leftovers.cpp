// SPDX-License-Identifier: GPL-2.0-or-later
#include "tests/support/Leftovers.h"

#include "tests/support/ProcessInfo.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include <dirent.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace larkspan::test {

namespace {

// A file of /proc/PID; empty once the process is gone.
std::string ProcFile(pid_t pid, const std::string& name)
{
    return ProcFileText("/proc/" + std::to_string(pid) + "/" + name);
}

// Still there, and no zombie.
bool Runs(pid_t pid)
{
    const char state = StatOf(pid).state;
    return state != 0 && state != 'Z';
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
            const std::string children = ProcFile(parent, "task/" + std::string(entry->d_name) + "/children");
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
        if (Runs(pid))
            std::fprintf(stderr, "[ LEFTOVER ] %s left process %d running (%s); ending it\n", who.c_str(), pid,
                         CommandLine(pid).c_str());
        ::kill(pid, SIGTERM);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    for (const pid_t pid : pids) {
        while (Runs(pid) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (Runs(pid))
            ::kill(pid, SIGKILL);
        // Reaped within a bound: one stuck in the kernel past SIGKILL is left
        // to the end-of-run check rather than hanging the test program.
        if (StatOf(pid).parent == ::getpid()) {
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
