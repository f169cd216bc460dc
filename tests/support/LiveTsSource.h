// SPDX-License-Identifier: GPL-2.0-or-later
// A network tuner as the recorder sees it: a live MPEG-TS (a moving test
// picture in H.264, a key frame every half second unless asked otherwise) made by a GStreamer
// pipeline inside the test process, sent as it is made to a UDP port on
// loopback and to every client of a small HTTP server on loopback.
//
// Controls for the faults of real tuners:
// - Stall: the connections stay open and nothing more is sent (the stream's
//   time goes on; what is made meanwhile is dropped, as a tuner would).
// - Reset: every HTTP connection is reset (SO_LINGER 0), and until Resume
//   each new one is reset as soon as it is accepted, so a reader that
//   retries fails too.
// - Resume: sending again, and accepting again.
//
// For byte-exact replay of a recorded stream over plain TCP see
// FakeStreamSource.h. Needs gst_init (the test main does it).
#pragma once

#include "platform/os/UniqueFd.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace larkspan::test {

class TLiveTsSource {
public:
    // Starts making the stream, a key frame every `keyFrameEvery` frames (25
    // a second); throws when the pipeline or a socket cannot be set up.
    explicit TLiveTsSource(int keyFrameEvery = 12);
    ~TLiveTsSource();
    TLiveTsSource(const TLiveTsSource&) = delete;
    TLiveTsSource& operator=(const TLiveTsSource&) = delete;

    // The UDP port on 127.0.0.1 the stream is sent to (nobody listened on it
    // when the source was made); a graph reads it with
    // "udpsrc port=N caps=video/mpegts,systemstream=true".
    int UdpPort() const { return udpPort_; }
    // "http://127.0.0.1:PORT/live.ts" (any path is served the same).
    std::string HttpUrl() const;

    // Graph sources reading this stream, ready to put in front of "! ...".
    std::string UdpSourceDescription() const;
    std::string HttpSourceDescription() const;

    void Stall();
    void Reset();
    void Resume();

    // Bytes of stream sent so far, over UDP and to HTTP clients together.
    std::int64_t BytesSent() const { return sent_.load(); }
    // HTTP connections that have been answered so far.
    std::size_t HttpClientsServed() const { return served_.load(); }
    // HTTP connections accepted so far, those reset at once while failing too.
    std::size_t HttpConnectionsAccepted() const { return accepted_.load(); }
    // Answered requests for the stream from its start: a reader that begins
    // anew, not one that asks to go on from an offset (a Range header), as
    // souphttpsrc does by itself once its connection breaks.
    std::size_t HttpFreshRequests() const { return fresh_.load(); }
    // Waits until at least `bytes` more than now have been sent; false after timeout.
    bool WaitForMoreSent(std::int64_t bytes, std::chrono::milliseconds timeout) const;

private:
    struct Pipeline;
    struct Client {
        UniqueFd fd;
        std::string request;  // until its end has come
        bool answered = false;
    };

    void OnData(const std::uint8_t* data, std::size_t size);
    void Serve();
    void Accept();
    void ReadRequest(Client& client);
    void SendToClients(const std::string& chunk);
    void ResetClient(Client& client);

    UniqueFd udp_;
    int udpPort_ = 0;
    UniqueFd listener_;
    int httpPort_ = 0;
    UniqueFd wake_;  // eventfd: data queued, a control changed, or the end
    std::atomic<bool> stopping_{false};
    std::atomic<bool> stalled_{false};
    std::atomic<bool> failing_{false};
    std::atomic<bool> resetAsked_{false};
    std::atomic<std::int64_t> sent_{0};
    std::atomic<std::size_t> served_{0};
    std::atomic<std::size_t> accepted_{0};
    std::atomic<std::size_t> fresh_{0};

    std::mutex mutex_;
    std::deque<std::string> queued_;  // made by the pipeline, not yet sent
    std::vector<Client> clients_;     // the server thread's alone
    std::thread thread_;
    std::unique_ptr<Pipeline> pipeline_;
};

}  // namespace larkspan::test
