#include "bench/GstLaunchChild.h"

#include "tests/support/Process.h"

#include <csignal>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using Clock = std::chrono::steady_clock;

GstLaunchChild::GstLaunchChild(const std::string& description)
    : pid_(larkspan::test::GstLaunch(description, {"-e"}))
{
}

GstLaunchChild::~GstLaunchChild()
{
    Kill();
}

bool GstLaunchChild::Running()
{
    if (pid_ <= 0)
        return false;
    int status = 0;
    const pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == 0)
        return true;
    exitStatus_ = r == pid_ && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    pid_ = -1;
    return false;
}

std::optional<double> GstLaunchChild::Interrupt(std::chrono::milliseconds bound)
{
    if (!Running())
        return std::nullopt;
    const auto start = Clock::now();
    ::kill(pid_, SIGINT);
    // Looked at every millisecond: the figures are tens of milliseconds.
    while (Running()) {
        if (Clock::now() - start > bound) {
            Kill();
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void GstLaunchChild::Kill()
{
    if (pid_ <= 0)
        return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
    exitStatus_ = -1;
}

std::string WithDumpLocation(std::string description, const std::string& file)
{
    const std::string name = "name=dump";
    const auto at = description.find(name);
    if (at == std::string::npos)
        throw std::runtime_error("no name=dump in " + description);
    description.insert(at + name.size(), " location=" + file);
    return description;
}
