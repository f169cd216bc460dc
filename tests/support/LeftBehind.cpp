// SPDX-License-Identifier: GPL-2.0-or-later
#include "tests/support/LeftBehind.h"

#include "tests/support/ProcessInfo.h"
#include "tests/support/TempDir.h"
#include "tests/support/Waiting.h"

#include <csignal>
#include <sstream>

namespace larkspan::test {

LeftBehind::LeftBehind(std::string pidFile) : pidFile_(std::move(pidFile)) {}

LeftBehind::~LeftBehind()
{
    KillAll();
}

std::string LeftBehind::StartLine(const std::string& command) const
{
    // A background job of a script is no group leader, so setsid makes its
    // session without a fork: $! is the group's id.
    return "setsid " + command + " &\necho $! >> '" + pidFile_ + "'\n";
}

std::string LeftBehind::StartLineOfSessionLeader(const std::string& command) const
{
    return command + " &\necho $! >> '" + pidFile_ + "'\n";
}

std::vector<pid_t> LeftBehind::Pids() const
{
    std::vector<pid_t> pids;
    std::istringstream lines(ReadFile(pidFile_));
    for (pid_t pid; lines >> pid;)
        pids.push_back(pid);
    return pids;
}

namespace {

bool Lives(pid_t pid)
{
    const char state = StatOf(pid).state;
    return state != 0 && state != 'Z';
}

}  // namespace

int LeftBehind::Living() const
{
    int living = 0;
    for (const pid_t pid : Pids())
        living += Lives(pid) ? 1 : 0;
    return living;
}

void LeftBehind::KillAll()
{
    // Its group, and itself: a program not yet through setsid has no group
    // of its own. Again while one lives, for one that got there meanwhile.
    WaitUntil(
        [&] {
            bool any = false;
            for (const pid_t pid : Pids()) {
                if (!Lives(pid))
                    continue;
                any = true;
                ::kill(-pid, SIGKILL);
                ::kill(pid, SIGKILL);
            }
            return !any;
        },
        std::chrono::seconds(10), std::chrono::milliseconds(20));
}

std::string TickingWriter()
{
    return "perl -MPOSIX -e 'POSIX::setsid(); $| = 1; "
           "for (my $n = 0; ; ++$n) { print \"tick $n\\n\"; select(undef, undef, undef, 0.005) }'";
}

}  // namespace larkspan::test
