// SPDX-License-Identifier: GPL-2.0-or-later
#include "tests/support/Process.h"

#include "platform/os/UniqueFd.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <utility>

// Starts child processes and follows them to their end. Spawn turns its options into a
// posix_spawnp call and returns a bare pid; GstLaunch and RunProgram build options and go through
// it. RunProgram also gathers output through pipes and gives the pid to a ChildProcess. That
// object holds the pid until Running or Kill reaps the child, then sets it to -1, so no later
// signal goes to a pid the system may have reused.
extern char** environ;

namespace larkspan::test {

pid_t Spawn(const SpawnOptions& options)
{
    if (options.argv.empty())
        throw std::runtime_error("nothing to start");
    // The name must be followed directly by an equals sign: PATH matches PATH=/bin but not
    // PATHS=/bin.
    const auto named = [](const std::string& entry, const std::string& name) {
        return entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 && entry[name.size()] == '=';
    };
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry(*e);
        bool keep = true;
        for (const std::string& name : options.unset)
            keep = keep && !named(entry, name);
        // An inherited entry gives way to the caller's own of the same name, so the child doesn't
        // get both.
        for (const std::string& own : options.environment)
            keep = keep && !named(entry, own.substr(0, own.find('=')));
        if (keep)
            env.push_back(entry);
    }
    env.insert(env.end(), options.environment.begin(), options.environment.end());
    // These pointers lead into the strings of env, which must not change from here until the
    // spawn.
    std::vector<char*> envp;
    for (auto& entry : env)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::vector<std::string> argvStrings = options.argv;
    std::vector<char*> argv;
    for (auto& arg : argvStrings)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // dup2 leaves the target without close-on-exec, so a source opened with that flag still
    // reaches the child under the target number.
    for (const auto& [target, source] : options.descriptors) {
        if (source == kDevNull)
            posix_spawn_file_actions_addopen(&actions, target, "/dev/null", O_RDWR, 0);
        else
            posix_spawn_file_actions_adddup2(&actions, source, target);
    }
    if (!options.directory.empty())
        posix_spawn_file_actions_addchdir_np(&actions, options.directory.c_str());
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        throw std::runtime_error("cannot start " + options.argv[0]);
    return pid;
}

pid_t GstLaunch(const std::string& description, const std::vector<std::string>& options, bool quiet, int out)
{
    SpawnOptions launch{.argv = {"gst-launch-1.0", "-q"}, .descriptors = {{STDOUT_FILENO, out}}};
    launch.argv.insert(launch.argv.end(), options.begin(), options.end());
    // Splits at white space and knows no quotes: "! filesink name=dump" becomes three arguments.
    std::istringstream words(description);
    for (std::string word; words >> word;)
        launch.argv.push_back(word);
    if (quiet)
        launch.descriptors[STDERR_FILENO] = kDevNull;
    return Spawn(launch);
}

namespace {

// A pipe whose read end this process keeps; none when not wanted.
struct Capture {
    std::string* sink = nullptr;
    UniqueFd read, write;

    explicit Capture(std::string* into) : sink(into)
    {
        int fds[2];
        // Close-on-exec keeps the child from inheriting the pipe's original descriptors. If the
        // pipe cannot be made, both ends stay empty and that output is not captured.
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
    SpawnOptions run{.argv = argv};
    const int targets[2] = {STDOUT_FILENO, STDERR_FILENO};
    for (int i = 0; i < 2; ++i)
        if (captures[i].write)
            run.descriptors[targets[i]] = captures[i].write.Get();
    ChildProcess child;
    try {
        child = ChildProcess(Spawn(run));
    } catch (const std::runtime_error&) {
        return -1;
    }
    // The parent must drop its write ends, or the reads below would never see the end of the
    // output and would run to the deadline.
    for (Capture& capture : captures)
        capture.write.Reset();

    // One deadline covers both the reading and the wait for the exit.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (captures[0].read || captures[1].read) {
        pollfd fds[2];
        // poll skips a negative descriptor, so a finished capture keeps its slot and the indexes
        // still agree.
        for (int i = 0; i < 2; ++i)
            fds[i] = {captures[i].read ? captures[i].read.Get() : -1, POLLIN, 0};
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || ::poll(fds, 2, static_cast<int>(left.count())) <= 0) {
            child.Kill();
            break;
        }
        for (int i = 0; i < 2; ++i) {
            // A hang-up may come without POLLIN; it still needs the read, whose 0 closes this
            // capture and lets the loop end.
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
    // Its outputs are closed; it may still be on its way out.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // After a kill above, this returns true at once. With no time left, the bound of 0 still
    // allows one check.
    if (!child.WaitForEnd(std::max(left, std::chrono::milliseconds(0))))
        child.Kill();
    return child.ExitStatus();
}

// The source is left with -1, so just one object signals and reaps the child.
ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), exitStatus_(other.exitStatus_)
{
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept
{
    if (this != &other) {
        // The child held so far is killed and reaped before its pid is overwritten.
        Kill();
        pid_ = std::exchange(other.pid_, -1);
        exitStatus_ = other.exitStatus_;
    }
    return *this;
}

std::string ReadFirstLine(int fd, ChildProcess& writer, std::chrono::milliseconds bound)
{
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (writer.Running() && text.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        // Waits in steps of 100 ms, so the writer's end and the deadline are noticed even when
        // nothing arrives.
        if (::poll(&p, 1, 100) <= 0)
            continue;
        char buffer[256];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0)
            break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    const std::size_t end = text.find('\n');
    if (end == std::string::npos)
        return {};
    // Bytes read past the line feed are dropped: "ab", a line feed and "cd" in one read give "ab",
    // and "cd" is gone from fd.
    text.resize(end);
    return text;
}

bool ChildProcess::Running()
{
    if (pid_ <= 0)
        return false;
    int status = 0;
    const pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == 0)
        return true;
    // This waitpid reaped the child, so the status is kept now. A child ended by a signal counts
    // as -1, as does a failed wait.
    exitStatus_ = r == pid_ && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    pid_ = -1;
    return false;
}

bool ChildProcess::WaitForEnd(std::chrono::milliseconds bound, std::chrono::milliseconds poll,
                              const std::function<void()>& meanwhile)
{
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
        // Runs before each check, so at least once even if the child has already ended.
        if (meanwhile)
            meanwhile();
        if (!Running())
            return true;
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(poll);
    }
}

bool ChildProcess::SignalAndWait(int signal, std::chrono::milliseconds bound, std::chrono::milliseconds poll,
                                 const std::function<void()>& meanwhile)
{
    // A child already reaped counts as ended, and its exit status stays as it was.
    if (pid_ <= 0)
        return true;
    ::kill(pid_, signal);
    return WaitForEnd(bound, poll, meanwhile);
}

void ChildProcess::Terminate(std::chrono::milliseconds bound)
{
    if (!SignalAndWait(SIGTERM, bound))
        Kill();
}

// SIGKILL cannot be caught, so the wait needs no bound. The exit status becomes -1 even if the
// child had exited unreaped; without a child, nothing changes.
void ChildProcess::Kill()
{
    if (pid_ <= 0)
        return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
    exitStatus_ = -1;
}

}  // namespace larkspan::test
