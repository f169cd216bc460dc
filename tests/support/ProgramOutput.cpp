/*
 * Starts a program with posix_spawn, gathers its standard output and standard error through two
 * pipes, and returns both texts with the exit status. The parent closes its own write ends after
 * the spawn, polls the read ends until both reach end of file or 60 seconds have passed, and then
 * reaps the child.
 */
#include "tests/support/ProgramOutput.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

extern char** environ;

namespace larkspan::test {

namespace {

// An end of -1 is closed, so closing early and again in the destructor is harmless.
struct Pipe {
    int read = -1, write = -1;
    Pipe()
    {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe2 failed");
        read = fds[0];
        write = fds[1];
    }
    ~Pipe()
    {
        CloseRead();
        CloseWrite();
    }
    void CloseRead() { if (read >= 0) close(read), read = -1; }
    void CloseWrite() { if (write >= 0) close(write), write = -1; }
};

}  // namespace

ProgramOutput RunForOutput(const std::string& path, const std::vector<std::string>& args)
{
    Pipe out, err;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copies made by dup2 lose O_CLOEXEC, so they survive the exec while the original pipe
    // ends close there.
    posix_spawn_file_actions_adddup2(&actions, out.write, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err.write, STDERR_FILENO);
    std::vector<std::string> argvStrings{path};
    argvStrings.insert(argvStrings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // Pointers are taken only once argvStrings has its final size, since growth could move the
    // strings.
    for (std::string& a : argvStrings)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        throw std::runtime_error("cannot start " + path);
    // End of file comes only when no write end is left open, this process's own included.
    out.CloseWrite();
    err.CloseWrite();

    ProgramOutput result;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (out.read >= 0 || err.read >= 0) {
        // poll() skips an entry whose descriptor is negative, so a finished pipe can stay in the
        // array.
        pollfd fds[2] = {{out.read, POLLIN, 0}, {err.read, POLLIN, 0}};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || poll(fds, 2, static_cast<int>(left.count())) <= 0) {
            kill(pid, SIGKILL);
            break;
        }
        Pipe* pipes[2] = {&out, &err};
        std::string* sinks[2] = {&result.out, &result.err};
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char buffer[4096];
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0)
                sinks[i]->append(buffer, static_cast<std::size_t>(n));
            else
                pipes[i]->CloseRead();
        }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

}  // namespace larkspan::test
