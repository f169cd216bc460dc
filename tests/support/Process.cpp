#include "tests/support/Process.h"

#include "platform/os/UniqueFd.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

extern char** environ;

namespace larkspan::test {

namespace {

// A pipe whose read end this process keeps; none when not wanted.
struct Capture {
    std::string* sink = nullptr;
    UniqueFd read, write;

    explicit Capture(std::string* into) : sink(into)
    {
        int fds[2];
        if (sink && ::pipe2(fds, O_CLOEXEC) == 0) {
            read.Reset(fds[0]);
            write.Reset(fds[1]);
        }
    }
};

}  // namespace

int RunProgram(const std::vector<std::string>& argv, std::string* out, std::string* err)
{
    if (out)
        out->clear();
    if (err)
        err->clear();
    Capture captures[2] = {Capture(out), Capture(err)};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const int targets[2] = {STDOUT_FILENO, STDERR_FILENO};
    for (int i = 0; i < 2; ++i)
        if (captures[i].write)
            posix_spawn_file_actions_adddup2(&actions, captures[i].write.Get(), targets[i]);
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = argv.empty() ? EINVAL : posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    for (Capture& capture : captures)
        capture.write.Reset();
    if (spawned != 0)
        return -1;

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (captures[0].read || captures[1].read) {
        pollfd fds[2];
        for (int i = 0; i < 2; ++i)
            fds[i] = {captures[i].read ? captures[i].read.Get() : -1, POLLIN, 0};
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || ::poll(fds, 2, static_cast<int>(left.count())) <= 0) {
            ::kill(pid, SIGKILL);
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char buffer[4096];
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0)
                captures[i].sink->append(buffer, static_cast<std::size_t>(n));
            else
                captures[i].read.Reset();
        }
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace larkspan::test
