// SPDX-License-Identifier: GPL-2.0-or-later
// A network source of live MPEG-TS with sound on loopback for the example
// graphs: a gst-launch-1.0 child makes a moving test picture in H.264 with a
// tone in AAC, and sends it to a multicast group on the loopback interface,
// as plain UDP (seven TS packets a datagram, as IPTV does) or as RTP, or to
// a small HTTP server in this process that streams it to each client from
// the moment it asks. LiveTsSource.h serves a picture without sound over
// unicast UDP and HTTP, with controls for faults.
#pragma once

#include "platform/os/UniqueFd.h"
#include "tests/support/Process.h"

#include <atomic>
#include <string>
#include <sys/types.h>
#include <thread>

namespace larkspan::test {

class TServedTs {
public:
    enum class Kind { UdpMulticast, RtpMulticast, Http };
    static constexpr const char* kMulticastGroup = "239.255.77.77";

    // Starts sending at once; throws when it cannot.
    explicit TServedTs(Kind kind);
    ~TServedTs();
    TServedTs(const TServedTs&) = delete;
    TServedTs& operator=(const TServedTs&) = delete;

    // The UDP port the stream is sent to, or the HTTP server's port.
    int Port() const { return port_; }
    // "http://127.0.0.1:PORT/stream.ts" (any path is served the same).
    std::string HttpUrl() const;
    // Bytes handed to HTTP clients so far.
    long long HttpBytesSent() const { return sent_.load(); }

private:
    void Serve();

    int port_ = 0;
    ChildProcess child_;
    UniqueFd stream_;    // the child's standard output (HTTP only)
    UniqueFd listener_;  // HTTP only
    UniqueFd stop_;      // eventfd: end the thread
    std::atomic<long long> sent_{0};
    std::thread thread_;
};

}  // namespace larkspan::test
