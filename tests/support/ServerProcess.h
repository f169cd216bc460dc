// SPDX-License-Identifier: GPL-2.0-or-later
// The real larkspan binary as a user runs it: copied into a fresh temporary
// directory with its Larkspan.ini beside it, started without a display,
// its log read from standard error.
#pragma once

#include "platform/os/UniqueFd.h"
#include "tests/support/Ports.h"
#include "tests/support/Process.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>
#include <sys/types.h>

namespace larkspan::test {

using namespace std::chrono_literals;

// How to start the server, beyond the INI beside it.
struct ServerStart {
    std::string iniRest{};  // see ServerProcess
    bool portInIni = true;
    // Wait until it listens and learn the port (Port()) from its listening
    // socket; with portInIni false the INI it reads must name the port.
    bool awaitListening = true;
    std::vector<std::string> environment{};  // "NAME=value" entries added
    std::vector<std::string> arguments{};    // after the program's name
    std::string binary{};                    // the program copied; the tree's larkspan when empty
};

class ServerProcess {
public:
    // Writes Larkspan.ini as "[System]\nPort=0\n" followed by iniRest, then
    // starts the copied binary and waits until it listens (Port() says where).
    // With portInIni false, iniRest is the whole file and nothing is waited for. environment: "NAME=value"
    // entries added to the server's environment (DISPLAY for a desktop).
    explicit ServerProcess(const std::string& iniRest = {}, bool portInIni = true,
                           const std::vector<std::string>& environment = {});
    explicit ServerProcess(const ServerStart& start);
    ~ServerProcess();  // SIGTERM, then SIGKILL after 10 s
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    int Port() const { return port_; }
    pid_t Pid() const { return child_.Pid(); }
    // The directory holding the binary and its INI, with a trailing '/'.
    const std::string& Dir() const { return dir_.Path(); }

    // Everything the server has written to standard error so far.
    std::string Log();
    // Waits until the log holds needle; false after timeout.
    bool WaitForLog(const std::string& needle, std::chrono::milliseconds timeout = 10s);
    // Sends a signal and waits for the exit; returns the exit status, or -1
    // on a signal death or when it did not end within timeout.
    int Stop(int signal, std::chrono::milliseconds timeout = 10s);
    bool Running();
    // Waits for the server to end by itself; its exit status, -1 for a
    // signal death, or -2 when it still runs after timeout.
    int WaitForExit(std::chrono::milliseconds timeout = 10s);

private:
    // Appends what standard error holds now; false once it has ended.
    bool DrainLog();
    // Keeps the pipe from filling while the test does not look at the log:
    // a server whose stderr is full would stop in its next log line, which
    // no user's journal or terminal does to it.
    void KeepDraining(std::stop_token stop);

    TempDir dir_;
    int port_ = 0;
    ChildProcess child_;
    UniqueFd stderr_;
    std::mutex logMutex_;
    std::string log_;  // under logMutex_
    std::jthread drainer_;  // last: stopped and joined before the rest goes
};

// START, SWITCH, STOP, GET_SIZE and NOOP are each answered within this,
// whatever the pipeline does.
constexpr std::chrono::seconds kCommandBound{30};

// A scheduler's START into `file`, on `channel`.
inline std::string Start(const std::string& file, const std::string& channel = "5")
{
    return "START |" + channel + "|x|" + file + "|y|";
}

// A scheduler's connection.
class Client {
public:
    // receiveBuffer: when not 0, a client with little room for replies, as a
    // small device has: SO_RCVBUF in bytes and segments of 536 bytes
    // (TCP_MAXSEG), set before connecting; the small segments keep the
    // server's send buffer small as well, so that unread replies fill it soon.
    explicit Client(int port, int receiveBuffer = 0);
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    void Send(const std::string& bytes);
    // The next reply line without its CR LF; throws on timeout or close.
    std::string ReadLine(std::chrono::milliseconds timeout = 10s);
    // Sends line + "\n" and reads the reply.
    std::string Command(const std::string& line, std::chrono::milliseconds timeout = 10s);
    // Every byte received within timeout (until the peer closes or falls silent).
    std::string ReadAvailable(std::chrono::milliseconds timeout = 500ms);
    // True when the server closes the connection within timeout.
    bool WaitClosed(std::chrono::milliseconds timeout = 10s);
    void Close();
    // Closes with SO_LINGER 0: the server sees a reset, not an orderly end.
    void Reset();
    int Fd() const { return fd_.Get(); }
    // This end's address as the server names its peer: "127.0.0.1:port".
    std::string LocalAddress() const;

private:
    enum class Received { Data, Closed, TimedOut };
    // Waits until deadline for bytes, appending them to into.
    Received ReceiveSome(std::chrono::steady_clock::time_point deadline, std::string& into);

    UniqueFd fd_;
    std::string buffer_;
};

// A server whose INI names graphFile, which it cannot load for `cause`:
// it answers NOOP, logs "Cannot load the graph file "FILE": CAUSE" and
// serves on.
::testing::AssertionResult ServesOnRefusingGraph(const std::string& graphFile, const std::string& cause);

}  // namespace larkspan::test
