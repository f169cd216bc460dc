// SPDX-License-Identifier: GPL-2.0-or-later
#include "tests/support/Ports.h"

#include "tests/support/ProcessInfo.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <stdexcept>
#include <string>

namespace larkspan::test {

namespace {

// A socket of type bound to an ephemeral port on address; its port in *port.
UniqueFd BoundSocket(int type, in_addr_t address, int* port, bool reuseAddress = false)
{
    UniqueFd fd(::socket(AF_INET, type | SOCK_CLOEXEC, 0));
    const int one = 1;
    if (fd && reuseAddress)
        ::setsockopt(fd.Get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(address);
    socklen_t length = sizeof addr;
    if (!fd || ::bind(fd.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(fd.Get(), reinterpret_cast<sockaddr*>(&addr), &length) != 0)
        return {};
    *port = ntohs(addr.sin_port);
    return fd;
}

}  // namespace

int RefusingPort()
{
    // Bound and never listening: a connection is refused, and no other
    // socket can take the port while the tests run (the socket is kept).
    static int port = 0;
    static const UniqueFd held = [] {
        UniqueFd fd = BoundSocket(SOCK_STREAM, INADDR_LOOPBACK, &port);
        if (!fd)
            throw std::runtime_error("no port to hold");
        return fd;
    }();
    return port;
}

int FreeUdpPort()
{
    int port = 0;
    if (!BoundSocket(SOCK_DGRAM, INADDR_LOOPBACK, &port))
        throw std::runtime_error("no free UDP port");
    return port;
}

int ListeningPort(pid_t pid)
{
    const std::set<std::string> sockets = SocketInodes(pid);
    if (sockets.empty())
        return 0;
    // The kernel's socket table is asked for listening IPv4 TCP sockets
    // only: reading /proc/PID/net/tcp walks every bucket of the established
    // table (milliseconds of system time), and a test polls this while its
    // server starts.
    UniqueFd diag(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (!diag)
        return 0;
    // The kernel ends a dump at once; the bound is for a kernel that does not.
    const timeval bound{.tv_sec = 2, .tv_usec = 0};
    ::setsockopt(diag.Get(), SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } ask{};
    ask.header.nlmsg_len = sizeof ask;
    ask.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    ask.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    ask.request.sdiag_family = AF_INET;
    ask.request.sdiag_protocol = IPPROTO_TCP;
    ask.request.idiag_states = 1U << TCP_LISTEN;
    if (::send(diag.Get(), &ask, sizeof ask, 0) != static_cast<ssize_t>(sizeof ask))
        return 0;
    alignas(nlmsghdr) char buffer[16384];
    for (;;) {
        const ssize_t n = ::recv(diag.Get(), buffer, sizeof buffer, 0);
        if (n <= 0)
            return 0;
        int left = static_cast<int>(n);
        for (auto* message = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(message, left);
             message = NLMSG_NEXT(message, left)) {
            if (message->nlmsg_type == NLMSG_DONE || message->nlmsg_type == NLMSG_ERROR)
                return 0;
            const auto* socket = static_cast<const inet_diag_msg*>(NLMSG_DATA(message));
            if (sockets.contains(std::to_string(socket->idiag_inode)))
                return ntohs(socket->id.idiag_sport);
        }
    }
}

PortHolder::PortHolder(bool reuseAddress, in_addr_t address)
{
    fd_ = BoundSocket(SOCK_STREAM, address, &port_, reuseAddress);
    if (!fd_ || ::listen(fd_.Get(), 1) != 0)
        throw std::runtime_error("cannot hold a port");
}

}  // namespace larkspan::test
