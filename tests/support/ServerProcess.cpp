// SPDX-License-Identifier: GPL-2.0-or-later
#include "tests/support/Programs.h"
#include "tests/support/ServerProcess.h"

#include "platform/os/UniqueFd.h"
#include "platform/text/SystemError.h"
#include "tests/support/Process.h"
#include "tests/support/Waiting.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <set>
#include <sstream>
#include <utility>
#include <vector>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace larkspan::test {

namespace fs = std::filesystem;

// Runs a copy of the server in a directory of its own and talks to it as a network client would.
// The server's standard error goes into a pipe; a background thread and the waiting calls both
// empty it into log_ under logMutex_, so the server is not held up by a full pipe. A Client does
// all its reading through ReceiveSome, and bytes past the line asked for stay in buffer_ for the
// next call. ServesOnRefusingGraph uses the two together.
ServerProcess::ServerProcess(const std::string& iniRest, bool portInIni, const std::vector<std::string>& environment)
    : ServerProcess(ServerStart{iniRest, portInIni, portInIni, environment, {}, {}})
{
}

// Returns once the server listens, or right after the start when awaitListening is false; port_ is
// then not looked up. Throws, with the log in the message, when the server ends first or does not
// listen within 20 s.
ServerProcess::ServerProcess(const ServerStart& start)
{
    const std::string binary = Dir() + "larkspan";
    fs::copy_file(start.binary.empty() ? LarkspanProgram() : start.binary, binary);
    if (start.portInIni) {
        // The system picks a free port; the server's listening socket says
        // which, so no other process can take it in between.
        WriteFile(Dir() + "Larkspan.ini", "[System]\nPort=0\n" + start.iniRest);
    } else {
        WriteFile(Dir() + "Larkspan.ini", start.iniRest);
    }

    int errPipe[2];
    if (::pipe2(errPipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    UniqueFd errRead(errPipe[0]);
    UniqueFd errWrite(errPipe[1]);
    // The server's working directory is not its own directory, as for a user
    // who starts it from elsewhere; nor does it see this process's display.
    // It writes nothing to its standard output; it does not get this
    // process's, so that a test process that dies does not leave ctest
    // waiting for a server that still holds the test's output open.
    SpawnOptions spawn{.argv = {binary},
                       .environment = start.environment,
                       .unset = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"},
                       .directory = "/",
                       .descriptors = {{STDIN_FILENO, kDevNull}, {STDOUT_FILENO, kDevNull}, {STDERR_FILENO, errWrite.Get()}}};
    spawn.argv.insert(spawn.argv.end(), start.arguments.begin(), start.arguments.end());
    child_ = ChildProcess(Spawn(spawn));
    // While this process held a write end too, the pipe would never report its end, and the
    // drainer could not tell that the server has gone.
    errWrite.Reset();
    // Non-blocking, because DrainLog reads until nothing is left while it holds the lock; a
    // blocking read would keep Log waiting until the server wrote again.
    stderr_ = std::move(errRead);
    ::fcntl(stderr_.Get(), F_SETFL, O_NONBLOCK);
    // Started after stderr_ is in place, as the thread polls it at once.
    drainer_ = std::jthread([this](std::stop_token stop) { KeepDraining(stop); });

    if (!start.awaitListening)
        return;
    // The wait also ends when the server has gone, so true does not yet mean that there is a port;
    // hence the second test below.
    const bool listening =
        WaitUntil([&] { return (port_ = ListeningPort(child_.Pid())) != 0 || !Running(); }, 20s, 20ms);
    if (!listening || port_ == 0) {
        const std::string log = Log();
        child_.Kill();
        throw std::runtime_error("larkspan did not start listening; log:\n" + log);
    }
}

ServerProcess::~ServerProcess()
{
    // Goes on emptying the pipe meanwhile, so a server that writes much as it shuts down can
    // finish within the bound.
    child_.SignalAndWait(SIGTERM, 10s, 10ms, [this] { DrainLog(); });
    // ChildProcess kills one that is still there.
}

// Reads all there is now. True means that more may come, false that the pipe has ended or failed.
// Called from the drainer and from the test's own thread, so each piece is read and appended under
// one lock and the order of the log is kept.
bool ServerProcess::DrainLog()
{
    const std::lock_guard lock(logMutex_);
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(stderr_.Get(), buffer, sizeof buffer);
        if (n == 0)
            return false;
        if (n < 0)
            return errno == EAGAIN || errno == EINTR;
        log_.append(buffer, static_cast<std::size_t>(n));
    }
}

void ServerProcess::KeepDraining(std::stop_token stop)
{
    while (!stop.stop_requested()) {
        // The 100 ms bound how long a stop request goes unnoticed. The result of poll does not
        // matter: with nothing to read, DrainLog just returns true.
        pollfd p{stderr_.Get(), POLLIN, 0};
        ::poll(&p, 1, 100);
        // A pipe at its end makes poll return at once, so going on would spin.
        if (!DrainLog())
            return;
    }
}

std::string ServerProcess::Log()
{
    // Before the lock below, since DrainLog takes the same mutex. It picks up what the drainer has
    // not yet read.
    DrainLog();
    const std::lock_guard lock(logMutex_);
    return log_;
}

bool ServerProcess::WaitForLog(const std::string& needle, std::chrono::milliseconds timeout)
{
    // Searches the whole log each round, so text written before the call counts too.
    return WaitUntil(
        [&] {
            return Log().find(needle) != std::string::npos;
        },
        timeout, 20ms);
}

bool ServerProcess::Running()
{
    return child_.Running();
}

int ServerProcess::WaitForExit(std::chrono::milliseconds timeout)
{
    const bool ended = child_.WaitForEnd(timeout, 10ms, [this] { DrainLog(); });
    // The server's last words may still be in the pipe after it has ended.
    DrainLog();
    // -2 tells a timeout from -1, a death by signal.
    return ended ? child_.ExitStatus() : -2;
}

int ServerProcess::Stop(int signal, std::chrono::milliseconds timeout)
{
    // The pid is -1 once the server has been reaped, so a second Stop gives -1 whatever the exit
    // status was.
    if (child_.Pid() <= 0)
        return -1;
    const bool ended = child_.SignalAndWait(signal, timeout, 10ms, [this] { DrainLog(); });
    DrainLog();
    return ended ? child_.ExitStatus() : -1;
}

Client::Client(int port, int receiveBuffer) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
{
    // Set before connect, because the segment size and window scaling are agreed on in the TCP
    // handshake.
    if (fd_ && receiveBuffer > 0) {
        const int segment = 536;
        ::setsockopt(fd_.Get(), SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        ::setsockopt(fd_.Get(), IPPROTO_TCP, TCP_MAXSEG, &segment, sizeof segment);
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (!fd_ || ::connect(fd_.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        throw std::runtime_error("cannot connect to port " + std::to_string(port));
}

Client::~Client()
{
    Close();
}

std::string Client::LocalAddress() const
{
    // Only the port has to be asked for; the address is known, as the connection goes to loopback.
    sockaddr_in addr{};
    socklen_t length = sizeof addr;
    if (::getsockname(fd_.Get(), reinterpret_cast<sockaddr*>(&addr), &length) != 0)
        return {};
    return "127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
}

void Client::Close()
{
    fd_.Reset();
}

void Client::Reset()
{
    if (!fd_)
        return;
    // Lingering for zero seconds makes close drop unsent data and send a reset in place of the
    // orderly end.
    const linger abort{1, 0};
    ::setsockopt(fd_.Get(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    Close();
}

void Client::Send(const std::string& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        // The socket may take only a part: if 4 of 10 bytes go, the next round sends 6 from offset
        // 4. MSG_NOSIGNAL turns a closed peer into an error here, not a SIGPIPE that ends the
        // test.
        const ssize_t n = ::send(fd_.Get(), bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw std::runtime_error("send failed: " + ErrnoText(errno));
        done += static_cast<std::size_t>(n);
    }
}

// Appends the bytes of one successful recv to into, and leaves it as it was otherwise. A receive
// error such as a reset counts as Closed.
Client::Received Client::ReceiveSome(std::chrono::steady_clock::time_point deadline, std::string& into)
{
    for (;;) {
        // Worked out anew each round, so an interrupted poll does not lengthen the wait. Less than
        // a whole millisecond rounds to 0 and is a timeout, which also keeps a negative value, an
        // endless wait, from poll.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return Received::TimedOut;
        pollfd p{fd_.Get(), POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0)
            continue;
        char chunk[4096];
        const ssize_t n = ::recv(fd_.Get(), chunk, sizeof chunk, 0);
        if (n <= 0)
            return Received::Closed;
        into.append(chunk, static_cast<std::size_t>(n));
        return Received::Data;
    }
}

std::string Client::ReadLine(std::chrono::milliseconds timeout)
{
    // One deadline for the whole line, however many pieces it comes in.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto end = buffer_.find("\r\n");
        if (end != std::string::npos) {
            // With "OK\r\n200" in buffer_, this returns "OK" and leaves "200" for the next call.
            std::string line = buffer_.substr(0, end);
            buffer_.erase(0, end + 2);
            return line;
        }
        switch (ReceiveSome(deadline, buffer_)) {
        case Received::Data:
            break;
        case Received::TimedOut:
            throw std::runtime_error("no reply line within the time limit; got '" + buffer_ + "'");
        case Received::Closed:
            throw std::runtime_error("connection closed while waiting for a reply; got '" + buffer_ + "'");
        }
    }
}

std::string Client::Command(const std::string& line, std::chrono::milliseconds timeout)
{
    // The reply is simply the next line, so lines of earlier replies must have been read before,
    // or one of them is returned here.
    Send(line + "\n");
    return ReadLine(timeout);
}

std::string Client::ReadAvailable(std::chrono::milliseconds timeout)
{
    // Starts with what earlier calls left over, then collects until the time is up or the
    // connection closes; on an open connection it takes the full timeout.
    std::string out = std::exchange(buffer_, {});
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (ReceiveSome(deadline, out) == Received::Data) {
    }
    return out;
}

bool Client::WaitClosed(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // What arrives meanwhile is kept in buffer_, so ReadLine can still return it after the
        // close.
        switch (ReceiveSome(deadline, buffer_)) {
        case Received::Data:
            break;
        case Received::TimedOut:
            return false;
        case Received::Closed:
            return true;
        }
    }
}

::testing::AssertionResult ServesOnRefusingGraph(const std::string& graphFile, const std::string& cause)
{
    ServerProcess server("[Graph]\nFileName=" + graphFile + "\n");
    Client scheduler(server.Port());
    if (const std::string reply = scheduler.Command("NOOP"); reply != "OK")
        return ::testing::AssertionFailure() << "NOOP was answered '" << reply << "'\n" << server.Log();
    // The closing line feed makes the cause match to the end of its line, so a longer message does
    // not pass.
    if (!server.WaitForLog("Cannot load the graph file \"" + graphFile + "\": " + cause + "\n"))
        return ::testing::AssertionFailure() << "no line names the file and the cause\n" << server.Log();
    // Asked last, to catch a server that answered and logged but then ended.
    if (!server.Running())
        return ::testing::AssertionFailure() << "the server ended\n" << server.Log();
    return ::testing::AssertionSuccess();
}

}  // namespace larkspan::test
