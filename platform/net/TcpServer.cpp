// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/net/TcpServer.h"

#include "platform/log/PlatformLog.h"
#include "platform/net/SocketError.h"
#include "platform/net/TcpConnection.h"
#include "platform/os/MainThread.h"
#include "platform/os/UniqueFd.h"
#include "platform/text/SystemError.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace {

using namespace std::chrono_literals;

constexpr int kBacklog = 5;
constexpr int kListenerWakeMs = 1000;          // the listener looks for a stop at least this often
constexpr auto kAcceptRetryPause = 100ms;      // after a failed accept, e.g. out of descriptors
constexpr auto kConnectionEndLook = 250ms;      // looked at this often until the wait is over
// A connection thread reads, trims, parses and hands over: little stack, so
// that thousands of idle connections stay cheap.
constexpr std::size_t kConnectionStackBytes = 256 * 1024;

// What the listener and the connection threads of one activation share. A
// connection thread that outlives SetActive(false) keeps it alive itself.
struct Shared {
    std::function<void(TIdContext&)> onExecute;
    std::chrono::milliseconds replySendWait{0};
    std::atomic<bool> stopping{false};
    std::mutex mutex;
    std::condition_variable allEnded;
    std::unordered_map<TTcpConnection*, std::shared_ptr<TTcpConnection>> open;  // guarded by mutex

    void Remove(TTcpConnection* connection)
    {
        std::lock_guard lock(mutex);
        open.erase(connection);
        if (open.empty())
            allEnded.notify_all();
    }
};

struct ConnectionStart {
    std::shared_ptr<Shared> shared;
    std::shared_ptr<TTcpConnection> connection;
};

void RunConnection(Shared& shared, TTcpConnection& connection)
{
    while (!shared.stopping && connection.Connected()) {
        try {
            shared.onExecute(connection);
        } catch (const ELineTooLong&) {
            PlatformLog::Add("Closed the connection from " + connection.PeerName() + ": a line of more than " +
                             std::to_string(kMaxLineBytes) + " bytes without a line feed");
            break;
        } catch (const EConnClosedGracefully&) {
            break;  // the peer's own close
        } catch (const ESocketError&) {
            break;  // the socket's own failure; a reply's bound says itself
        } catch (const EMainThreadGone&) {
            break;  // the program is ending
        } catch (const std::exception& error) {
            // Every other error that escapes the handler ends the connection.
            PlatformLog::Add("Closed the connection from " + connection.PeerName() + ": " + error.what());
            break;
        } catch (...) {
            PlatformLog::Add("Closed the connection from " + connection.PeerName() + ": an unknown error");
            break;
        }
    }
}

extern "C" void* ConnectionThreadMain(void* raw)
{
    std::unique_ptr<ConnectionStart> start(static_cast<ConnectionStart*>(raw));
    RunConnection(*start->shared, *start->connection);
    // The descriptor closes when the last owner lets go, which is after it
    // has left the open set, so a stopping server never shuts down a reused one.
    start->shared->Remove(start->connection.get());
    return nullptr;
}

class ThreadAttributes {
public:
    ThreadAttributes()
    {
        pthread_attr_init(&attr_);
        pthread_attr_setstacksize(&attr_, kConnectionStackBytes);
        pthread_attr_setdetachstate(&attr_, PTHREAD_CREATE_DETACHED);
    }
    ~ThreadAttributes() { pthread_attr_destroy(&attr_); }
    ThreadAttributes(const ThreadAttributes&) = delete;
    ThreadAttributes& operator=(const ThreadAttributes&) = delete;
    const pthread_attr_t* Get() const { return &attr_; }

private:
    pthread_attr_t attr_;
};

std::string AddressText(const sockaddr_in& address)
{
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
    return std::string(text) + ":" + std::to_string(ntohs(address.sin_port));
}

void StartConnection(const std::shared_ptr<Shared>& shared, UniqueFd fd, const sockaddr_in& peer)
{
    const int one = 1;
    // Replies are single short writes; do not hold one back for the peer's ACK.
    ::setsockopt(fd.Get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    auto connection = std::make_shared<TTcpConnection>(std::move(fd), AddressText(peer), shared->replySendWait);
    {
        std::lock_guard lock(shared->mutex);
        if (shared->stopping)
            return;
        shared->open.emplace(connection.get(), connection);
    }
    auto start = std::make_unique<ConnectionStart>(ConnectionStart{shared, connection});
    static const ThreadAttributes attributes;
    pthread_t thread;
    const int created = ::pthread_create(&thread, attributes.Get(), ConnectionThreadMain, start.get());
    if (created == 0) {
        (void)start.release();  // the thread owns it now
        return;
    }
    // No thread to serve it: the connection is closed at once.
    PlatformLog::Add("Closed the connection from " + connection->PeerName() +
                     ": no thread could be started for it: " + ErrnoText(created));
    start.reset();
    shared->Remove(connection.get());
}

void RunListener(const std::shared_ptr<Shared>& shared, int listenFd)
{
    while (!shared->stopping) {
        pollfd p{listenFd, POLLIN, 0};
        if (::poll(&p, 1, kListenerWakeMs) <= 0)
            continue;
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        UniqueFd fd(::accept4(listenFd, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC));
        if (fd) {
            StartConnection(shared, std::move(fd), peer);
            continue;
        }
        if (errno != EINTR && errno != EAGAIN && errno != ECONNABORTED && !shared->stopping)
            std::this_thread::sleep_for(kAcceptRetryPause);
    }
}

}  // namespace

struct TIdTCPServer::Impl {
    UniqueFd listenFd;
    int boundPort = 0;
    std::shared_ptr<Shared> shared;
    std::thread listener;

    void Open(int port)
    {
        if (port < 0 || port > 65535)
            throw ESocketError(EINVAL, "Cannot listen on port " + std::to_string(port) + ": it is out of range");
        // Every failure names the port: it is what the user set and looks for.
        const std::string listening = "Cannot listen on port " + std::to_string(port);
        listenFd.Reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (!listenFd)
            RaiseSocketError(errno, listening + ": no socket");
        const int one = 1;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        socklen_t length = sizeof address;
        if (::setsockopt(listenFd.Get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0)
            Fail(listening + ": address reuse not set");
        if (::bind(listenFd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            Fail(listening);
        if (::listen(listenFd.Get(), kBacklog) != 0)
            Fail(listening);
        if (::getsockname(listenFd.Get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
            Fail(listening + ": the bound port unknown");
        boundPort = ntohs(address.sin_port);
    }

    [[noreturn]] void Fail(const std::string& what)
    {
        const int err = errno;
        CloseListener();
        RaiseSocketError(err, what);
    }

    void CloseListener()
    {
        listenFd.Reset();
        boundPort = 0;
    }

    void Stop(int connectionEndWait)
    {
        shared->stopping = true;
        // No more connections; the listener's poll returns at once.
        ::shutdown(listenFd.Get(), SHUT_RDWR);
        std::unique_lock lock(shared->mutex);
        for (auto& [raw, connection] : shared->open)
            connection->Disconnect();
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(connectionEndWait);
        for (auto now = std::chrono::steady_clock::now(); !shared->open.empty() && now < end;
             now = std::chrono::steady_clock::now())
            shared->allEnded.wait_until(lock, std::min(now + kConnectionEndLook, end),
                                        [&] { return shared->open.empty(); });
        lock.unlock();
        // Threads still running now hold their own share of the state.
        listener.join();
        CloseListener();
        shared.reset();
    }
};

TIdTCPServer::TIdTCPServer() : impl_(std::make_unique<Impl>()) {}

TIdTCPServer::~TIdTCPServer()
{
    SetActive(false);
}

void TIdTCPServer::SetActive(bool active)
{
    if (active == Active())
        return;
    if (!active) {
        impl_->Stop(ConnectionEndWait);
        return;
    }
    impl_->Open(DefaultPort);
    impl_->shared = std::make_shared<Shared>();
    impl_->shared->onExecute = OnExecute;
    impl_->shared->replySendWait = std::chrono::milliseconds(ReplySendWait);
    try {
        impl_->listener = std::thread(RunListener, impl_->shared, impl_->listenFd.Get());
    } catch (...) {
        impl_->shared.reset();
        impl_->CloseListener();
        throw;
    }
}

bool TIdTCPServer::Active() const
{
    return impl_->shared != nullptr;
}

int TIdTCPServer::BoundPort() const
{
    return impl_->boundPort;
}
