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

std::vector<pid_t> LeftBehind::Pids() const
{
    std::vector<pid_t> pids;
    std::istringstream lines(ReadFile(pidFile_));
    for (pid_t pid; lines >> pid;)
        pids.push_back(pid);
    return pids;
}

int LeftBehind::Living() const
{
    int living = 0;
    for (const pid_t pid : Pids()) {
        const char state = StatOf(pid).state;
        living += state != 0 && state != 'Z' ? 1 : 0;
    }
    return living;
}

void LeftBehind::KillAll()
{
    for (const pid_t pid : Pids())
        ::kill(-pid, SIGKILL);
    WaitUntil([&] { return Living() == 0; }, std::chrono::seconds(10));
}

std::string TickingWriter()
{
    return "perl -e '$| = 1; for (my $n = 0; ; ++$n) { print \"tick $n\\n\"; select(undef, undef, undef, 0.005) }'";
}

}  // namespace larkspan::test
