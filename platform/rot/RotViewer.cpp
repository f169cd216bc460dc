// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/rot/RotViewer.h"

#include "platform/os/UniqueFd.h"
#include "platform/rot/RotDirectory.h"
#include "platform/rot/RotProtocol.h"
#include "platform/text/SystemErrorText.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <dirent.h>
#include <memory>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

namespace {

using Clock = std::chrono::steady_clock;

// A viewer waits for a peer no longer than a peer waits for a viewer. A
// server whose main thread is busy (tuning) answers after it: try again.
constexpr std::chrono::milliseconds kAnswerTimeout = RotProtocol::kPeerTimeout;

bool WaitReady(int fd, short events, Clock::time_point deadline)
{
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return false;
        pollfd p{fd, events, 0};
        const int n = ::poll(&p, 1, static_cast<int>(left.count()));
        if (n < 0 && errno == EINTR)
            continue;
        // False covers both a time-out and a failed poll; the callers report either as ETIMEDOUT.
        // An error or hang-up on fd counts as ready and shows in the next send or recv.
        return n > 0;
    }
}

// Connects without blocking. Returns 0 or the errno value; EAGAIN means
// someone listens but its queue of connections is full.
int Connect(const std::string& path, UniqueFd& fd)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path)
        return ENAMETOOLONG;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    // Non-blocking from the start, so connect cannot hang on a busy server, and the later send and
    // recv calls depend on WaitReady for their waiting.
    fd.Reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd)
        return errno;
    if (::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        // Kept before Reset closes the descriptor, which may change errno. On this path the caller
        // gets an empty fd.
        const int error = errno;
        fd.Reset();
        return error;
    }
    return 0;
}

// A name is appended to the table directory to form a path, so one with '/' or equal to ".." could
// lead out of it. The same test skips "." and ".." when the directory is listed.
bool UsableName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

}  // namespace

HRESULT ListRunningObjects(std::vector<std::string>& names)
{
    names.clear();
    const std::string directory = RotDirectoryPath();
    // Listing never creates the directory; a missing one means an empty table, not a failure.
    const HRESULT hr = CheckRotDirectory(directory, false);
    if (hr == HRESULT_FROM_ERRNO(ENOENT))
        return S_OK;  // nothing was ever registered
    if (FAILED(hr))
        return hr;
    std::unique_ptr<DIR, DirCloser> dir(::opendir(directory.c_str()));
    if (!dir)
        return HRESULT_FROM_ERRNO(errno);
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string name = entry->d_name;
        if (!UsableName(name))
            continue;
        const std::string path = directory + "/" + name;
        struct stat st {};
        // lstat does not follow links, so a symbolic link is skipped even when it leads to a
        // socket. Files skipped here are never removed.
        if (::lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode))
            continue;
        UniqueFd probe;
        const int error = Connect(path, probe);
        // A full queue (EAGAIN) still proves that a process listens. Errors other than these and
        // ECONNREFUSED prove nothing, so such an entry is neither listed nor removed. A successful
        // probe closes without sending, and the server drops it at end of input.
        if (error == 0 || error == EAGAIN) {
            names.push_back(name);
        } else if (error == ECONNREFUSED) {
            // Nobody listens any more: the process that registered it has gone.
            ::unlink(path.c_str());
        }
    }
    // readdir promises no order.
    std::sort(names.begin(), names.end());
    return S_OK;
}

HRESULT RequestGraphDot(const std::string& name, std::string& dot)
{
    dot.clear();
    if (!UsableName(name))
        return E_INVALIDARG;
    const std::string directory = RotDirectoryPath();
    HRESULT hr = CheckRotDirectory(directory, false);
    if (FAILED(hr))
        return hr;
    // One deadline spans connecting, sending and receiving, so the call as a whole waits about 5
    // seconds at most, not 5 for each step.
    const auto deadline = Clock::now() + kAnswerTimeout;
    UniqueFd fd;
    int error = 0;
    // A full queue gives poll nothing to wait on, so the connection is retried every 50 ms, up to
    // about 100 times. If the queue stays full, EAGAIN itself is returned.
    while ((error = Connect(directory + "/" + name, fd)) == EAGAIN && Clock::now() < deadline)
        ::poll(nullptr, 0, 50);
    if (error == ECONNREFUSED)
        return HRESULT_FROM_ERRNO(ENOENT);  // a stale entry: its process has gone
    if (error != 0)
        return HRESULT_FROM_ERRNO(error);

    const std::string request = std::string(RotProtocol::kRequestDot) + "\n";
    std::size_t sent = 0;
    while (sent < request.size()) {
        if (!WaitReady(fd.Get(), POLLOUT, deadline))
            return HRESULT_FROM_ERRNO(ETIMEDOUT);
        const ssize_t n = ::send(fd.Get(), request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0)
            return HRESULT_FROM_ERRNO(errno);
        sent += static_cast<std::size_t>(n);
    }

    std::string reply;
    // The reply carries no length: it ends when the server closes the connection.
    for (;;) {
        if (!WaitReady(fd.Get(), POLLIN, deadline))
            return HRESULT_FROM_ERRNO(ETIMEDOUT);
        char chunk[65536];
        const ssize_t n = ::recv(fd.Get(), chunk, sizeof chunk, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n < 0)
            return HRESULT_FROM_ERRNO(errno);
        if (n == 0)
            break;
        reply.append(chunk, static_cast<std::size_t>(n));
        // The limit includes the "OK" line and is tested after appending, so the buffer may pass
        // it by up to one chunk before the reply is refused.
        if (reply.size() > RotProtocol::kMaxReply)
            return HRESULT_FROM_ERRNO(EMSGSIZE);
    }
    // For "OK\ndigraph {}" the first 3 bytes are dropped and dot becomes "digraph {}". An empty
    // payload is still a success.
    if (reply.starts_with(RotProtocol::kReplyOk)) {
        dot = reply.substr(RotProtocol::kReplyOk.size());
        return S_OK;
    }
    if (reply.starts_with(RotProtocol::kReplyError)) {
        std::string text = reply.substr(RotProtocol::kReplyError.size());
        // The server ends its error text with a newline, which does not belong in the message:
        // "ERROR The entry has been revoked.\n" gives "The entry has been revoked."
        while (!text.empty() && text.back() == '\n')
            text.pop_back();
        return ResultWithText(text);
    }
    // Closed without an answer: the program is ending.
    return HRESULT_FROM_ERRNO(ECONNRESET);
}
