// SPDX-License-Identifier: GPL-2.0-or-later
#include "tests/support/LoopbackListener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <stdexcept>

// Runs a one-thread TCP server. The constructor binds, listens and starts the thread; Run polls
// the listening socket together with an eventfd; the destructor writes the eventfd and joins.
// Since serve_ runs inside that loop, the next accept and the destructor both wait for it to
// return.
TLoopbackListener::TLoopbackListener(const std::string& what, int backlog, std::function<void(UniqueFd)> serve)
    : serve_(std::move(serve)), listener_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)),
      stop_(::eventfd(0, EFD_CLOEXEC))
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (!listener_ || !stop_ || ::bind(listener_.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_.Get(), backlog) != 0 ||
        ::getsockname(listener_.Get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error(what + " cannot listen");
    port_ = ntohs(address.sin_port);
    // Started last, because Run uses both descriptors at once.
    thread_ = std::thread([this] { Run(); });
}

TLoopbackListener::~TLoopbackListener()
{
    const std::uint64_t one = 1;
    (void)!::write(stop_.Get(), &one, sizeof one);
    thread_.join();
}

void TLoopbackListener::Run()
{
    for (;;) {
        pollfd waits[2] = {{listener_.Get(), POLLIN, 0}, {stop_.Get(), POLLIN, 0}};
        if (::poll(waits, 2, -1) < 0)
            continue;
        // Looked at before accepting, so ending wins over a pending connection. The eventfd is not
        // read here and stays readable.
        if (waits[1].revents)
            return;
        UniqueFd connection(::accept4(listener_.Get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (connection)
            serve_(std::move(connection));
    }
}
