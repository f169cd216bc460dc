#include "bench/GstLaunchChild.h"

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

using Clock = std::chrono::steady_clock;

GstLaunchChild::GstLaunchChild(const std::string& description)
{
    std::vector<std::string> words{"gst-launch-1.0", "-e", "-q"};
    std::istringstream in(description);
    for (std::string word; in >> word;)
        words.push_back(word);
    std::vector<char*> argv;
    for (auto& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    const int rc = posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        throw std::runtime_error("cannot start gst-launch-1.0");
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
