// SPDX-License-Identifier: GPL-2.0-or-later
#include "tests/support/ServerProcess.h"
#include "tests/support/ServedTs.h"

#include "tests/support/Process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace larkspan::test {

namespace {

// Makes a live stream in a GStreamer child and brings it to the network in one of two ways. For
// multicast the child sends the datagrams itself, and no thread runs here. For HTTP the child
// writes into a pipe, and one thread in Serve copies each piece to the clients that have sent
// their request. That thread alone handles the client sockets; it shares sent_, which is atomic,
// with callers of HttpBytesSent. The destructor stops the thread first and the child after it.
const char* const kPicture =
    "videotestsrc is-live=true pattern=ball ! video/x-raw,format=I420,width=160,height=120,framerate=25/1 "
    "! openh264enc gop-size=25 ! h264parse ! queue ! mpegtsmux name=mux alignment=7 ";
// Begins with a blank because it follows the sink in the description: "mux." links the tone back
// to the muxer named in kPicture.
const char* const kTone = " audiotestsrc is-live=true ! audioconvert ! voaacenc ! aacparse ! queue ! mux.";

}  // namespace

TServedTs::TServedTs(Kind kind)
{
    // Made for the multicast kinds too, as the destructor writes to it whatever the kind.
    stop_.Reset(::eventfd(0, EFD_CLOEXEC));
    if (kind != Kind::Http) {
        port_ = FreeUdpPort();
        const std::string port = std::to_string(port_);
        const std::string wrapping = kind == Kind::RtpMulticast ? "! rtpmp2tpay " : "";
        child_ = ChildProcess(GstLaunch(kPicture + wrapping + "! udpsink host=" + kMulticastGroup + " port=" + port +
                           " multicast-iface=lo auto-multicast=true" + kTone));
        return;
    }
    listener_.Reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // The port stays 0, so the system picks a free one at bind, and getsockname then tells which.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (!listener_ || ::bind(listener_.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_.Get(), 4) != 0 ||
        ::getsockname(listener_.Get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("served stream cannot listen");
    port_ = ntohs(address.sin_port);
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe2 failed");
    stream_.Reset(fds[0]);
    // Closed here when the constructor returns. The child then holds the only write end, so the
    // read in Serve gives 0 once the child has gone.
    const UniqueFd childEnd(fds[1]);
    child_ = ChildProcess(GstLaunch(std::string(kPicture) + "! fdsink fd=1" + kTone, {}, false, childEnd.Get()));
    // Started last, since Serve uses stop_, listener_ and stream_ from its first round.
    thread_ = std::thread([this] { Serve(); });
}

TServedTs::~TServedTs()
{
    const std::uint64_t one = 1;
    (void)!::write(stop_.Get(), &one, sizeof one);
    // Joined before the members go, so the descriptors stay open as long as the thread polls them.
    // There is nothing to join for multicast.
    if (thread_.joinable())
        thread_.join();
    child_.Terminate();
}

std::string TServedTs::HttpUrl() const
{
    return "http://127.0.0.1:" + std::to_string(port_) + "/stream.ts";
}

// One thread: accepts clients, reads each request to its blank line, answers
// it, and from then on gives it what the child makes. The stream is read
// whether or not anyone listens, as a live source goes on.
void TServedTs::Serve()
{
    struct Client {
        int fd;
        std::string request;
        bool answered;
        bool gone;
    };
    std::vector<Client> clients;
    char buffer[64 * 1024];
    for (;;) {
        // The three fixed entries come first, so clients[i] is always at fds[3 + i].
        std::vector<pollfd> fds{{stop_.Get(), POLLIN, 0}, {listener_.Get(), POLLIN, 0}, {stream_.Get(), POLLIN, 0}};
        // An answered client keeps its entry, with no events asked for, just to hold its place;
        // that it has left shows when a send to it fails.
        for (const Client& c : clients)
            fds.push_back({c.fd, static_cast<short>(c.answered ? 0 : POLLIN), 0});
        if (::poll(fds.data(), fds.size(), 1000) < 0)
            continue;
        if (fds[0].revents)
            break;
        for (std::size_t i = 0; i < clients.size(); ++i) {
            Client& c = clients[i];
            if (c.answered || !(fds[3 + i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            const ssize_t n = ::recv(c.fd, buffer, sizeof buffer, 0);
            // The size is tested before the new bytes are added, so a request may pass the limit
            // by one read before its client is dropped.
            if (n <= 0 || c.request.size() > 16384) {
                c.gone = true;
                continue;
            }
            c.request.append(buffer, static_cast<std::size_t>(n));
            if (c.request.find("\r\n\r\n") != std::string::npos) {
                const std::string header =
                    "HTTP/1.1 200 OK\r\nContent-Type: video/mp2t\r\nConnection: close\r\n\r\n";
                c.gone = ::send(c.fd, header.data(), header.size(), MSG_NOSIGNAL) !=
                         static_cast<ssize_t>(header.size());
                c.answered = true;
            }
        }
        // A client answered just above already gets this piece, so its stream begins wherever the
        // child happens to be.
        if (fds[2].revents & (POLLIN | POLLHUP)) {
            const ssize_t n = ::read(stream_.Get(), buffer, sizeof buffer);
            if (n <= 0)
                break;  // the child has gone
            for (Client& c : clients) {
                if (!c.answered || c.gone)
                    continue;
                // Blocking, so a slow reader slows the stream rather than losing bytes.
                c.gone = ::send(c.fd, buffer, static_cast<std::size_t>(n), MSG_NOSIGNAL) != n;
                // Counted for each client: 1000 bytes sent to two clients add 2000.
                if (!c.gone)
                    sent_ += n;
            }
        }
        // Erased only now, because erasing moves the later clients away from their entries in fds.
        for (auto it = clients.begin(); it != clients.end();) {
            if (it->gone) {
                ::close(it->fd);
                it = clients.erase(it);
            } else {
                ++it;
            }
        }
        // Last, so that the clients match the polled descriptors above.
        if (fds[1].revents & POLLIN) {
            const int fd = ::accept4(listener_.Get(), nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                // Bounded, so a reader that stops reading cannot hold the thread.
                const timeval bound{5, 0};
                ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
                clients.push_back({fd, {}, false, false});
            }
        }
    }
    // Reached on stop and when the child ends. The reply gave no length, so the close is what
    // tells a client that the stream is over.
    for (const Client& c : clients)
        ::close(c.fd);
}

}  // namespace larkspan::test
