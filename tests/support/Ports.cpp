// SPDX-License-Identifier: GPL-2.0-or-later
#include "tests/support/Ports.h"

#include "tests/support/ProcessInfo.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <fstream>
#include <sstream>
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
    std::ifstream table("/proc/" + std::to_string(pid) + "/net/tcp");
    std::string line;
    std::getline(table, line);  // header
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
        fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
        if (state == "0A" && sockets.contains(inode))  // 0A: listening
            return std::stoi(local.substr(local.find(':') + 1), nullptr, 16);
    }
    return 0;
}

PortHolder::PortHolder(bool reuseAddress, in_addr_t address)
{
    fd_ = BoundSocket(SOCK_STREAM, address, &port_, reuseAddress);
    if (!fd_ || ::listen(fd_.Get(), 1) != 0)
        throw std::runtime_error("cannot hold a port");
}

}  // namespace larkspan::test
