/*
 * Binds a TCP socket to a port the system picks and listens on it, which keeps the port taken
 * while the descriptor is open.
 */
#include "tests/support/PortHolder.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <stdexcept>

namespace larkspan::test {

PortHolder::PortHolder(bool reuseAddress, in_addr_t address)
    : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
{
    const int one = 1;
    if (reuseAddress)
        ::setsockopt(fd_.Get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(address);
    socklen_t length = sizeof addr;
    // Port 0 makes bind choose, so getsockname must follow it to put the chosen number in addr.
    if (!fd_ || ::bind(fd_.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(fd_.Get(), 1) != 0 || ::getsockname(fd_.Get(), reinterpret_cast<sockaddr*>(&addr), &length) != 0)
        throw std::runtime_error("cannot hold a port");
    port_ = ntohs(addr.sin_port);
}

}  // namespace larkspan::test
