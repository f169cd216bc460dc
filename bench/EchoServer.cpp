// SPDX-License-Identifier: GPL-2.0-or-later
#include "bench/EchoServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>
#include <string>

// Listens on loopback and answers each LF-ended line with OK, using one thread for the listener
// and one for each accepted connection. The constructor binds port 0, reads back the port the
// kernel chose and only then starts Listen(), which passes every accepted descriptor to a Serve()
// thread. The destructor ends them in that order: the listener first, then the connections, then
// the listening socket.
EchoServer::EchoServer()
{
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listenFd_, 5) != 0 ||
        ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("echo server cannot listen");
    port_ = ntohs(address.sin_port);
    listener_ = std::thread([this] { Listen(); });
}

EchoServer::~EchoServer()
{
    stopping_ = true;
    ::shutdown(listenFd_, SHUT_RDWR);
    listener_.join();
    {
        // With the listener joined, no connection can be added. The lock ends before the joins
        // below, because each Serve() needs mutex_ to finish.
        std::lock_guard lock(mutex_);
        for (const int fd : open_)
            ::shutdown(fd, SHUT_RDWR);
    }
    for (auto& thread : threads_)
        thread.join();
    ::close(listenFd_);
}

void EchoServer::Listen()
{
    while (!stopping_) {
        pollfd p{listenFd_, POLLIN, 0};
        if (::poll(&p, 1, 1000) <= 0)
            continue;
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        std::lock_guard lock(mutex_);
        // Registered before its thread starts, since Serve() erases what find returns without
        // checking it.
        open_.push_back(fd);
        threads_.emplace_back([this, fd] { Serve(fd); });
    }
}

void EchoServer::Serve(int fd)
{
    std::string buffer;
    char chunk[2048];
    for (;;) {
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0)
            break;
        buffer.append(chunk, static_cast<std::size_t>(n));
        std::size_t lf;
        while ((lf = buffer.find('\n')) != std::string::npos) {
            buffer.erase(0, lf + 1);
            if (::send(fd, "OK\r\n", 4, MSG_NOSIGNAL) != 4)
                break;
        }
    }
    std::lock_guard lock(mutex_);
    // Erased before the close, so the destructor never shuts down a number the system has reused.
    open_.erase(std::find(open_.begin(), open_.end(), fd));
    ::close(fd);
}
