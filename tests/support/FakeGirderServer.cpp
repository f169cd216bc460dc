#include "tests/support/FakeGirderServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

TFakeGirderServer::TFakeGirderServer(TGirderScript script) : script_(std::move(script))
{
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 8) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("fake Girder server cannot listen");
    port_ = ntohs(address.sin_port);
    stop_ = ::eventfd(0, EFD_CLOEXEC);
    drop_ = ::eventfd(0, EFD_CLOEXEC);
    thread_ = std::thread([this] { Serve(); });
}

TFakeGirderServer::~TFakeGirderServer()
{
    const std::uint64_t one = 1;
    (void)!::write(stop_, &one, sizeof one);
    thread_.join();
    ::close(listener_);
    ::close(stop_);
    ::close(drop_);
}

std::vector<std::string> TFakeGirderServer::Received() const
{
    std::lock_guard lock(mutex_);
    return received_;
}

std::size_t TFakeGirderServer::Finished() const
{
    std::lock_guard lock(mutex_);
    return finished_;
}

void TFakeGirderServer::DropCurrent()
{
    const std::uint64_t one = 1;
    (void)!::write(drop_, &one, sizeof one);
}

void TFakeGirderServer::Serve()
{
    for (;;) {
        pollfd waits[2] = {{listener_, POLLIN, 0}, {stop_, POLLIN, 0}};
        if (::poll(waits, 2, -1) < 0)
            continue;
        if (waits[1].revents)
            return;
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        {
            std::lock_guard lock(mutex_);
            received_.emplace_back();
        }
        ServeConnection(fd);
        ::close(fd);
        std::lock_guard lock(mutex_);
        ++finished_;
    }
}

void TFakeGirderServer::ServeConnection(int fd)
{
    std::size_t linesSeen = 0;
    for (;;) {
        pollfd waits[3] = {{fd, POLLIN, 0}, {stop_, POLLIN, 0}, {drop_, POLLIN, 0}};
        if (::poll(waits, 3, -1) < 0)
            continue;
        if (waits[1].revents)
            return;
        // Bytes already here are taken before a drop, so that a test sees
        // everything the client wrote before it asked for the drop.
        if (waits[2].revents && !waits[0].revents) {
            std::uint64_t count = 0;
            (void)!::read(drop_, &count, sizeof count);
            return;
        }
        char chunk[4096];
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0)
            return;
        const std::size_t lines = static_cast<std::size_t>(std::count(chunk, chunk + n, '\n'));
        {
            std::lock_guard lock(mutex_);
            received_.back().append(chunk, static_cast<std::size_t>(n));
        }
        for (std::size_t i = 0; i < lines; ++i) {
            ++linesSeen;
            if (linesSeen == script_.hangUpAfterLines)
                return;
            if (script_.silent)
                continue;
            const std::string* reply = linesSeen == 1 ? &script_.challenge
                                     : linesSeen == 2 ? &script_.verdict
                                                      : nullptr;
            if (reply)
                (void)!::send(fd, reply->data(), reply->size(), MSG_NOSIGNAL);
        }
    }
}
