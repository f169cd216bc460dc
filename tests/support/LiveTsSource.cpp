// SPDX-License-Identifier: GPL-2.0-or-later
#include "tests/support/ServerProcess.h"
#include "tests/support/LiveTsSource.h"

#include <gst/gst.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace larkspan::test {

namespace {

// A small picture keeps the stream cheap on a busy machine; a key frame
// (with its parameter sets) every 12 frames, unless asked otherwise, lets a
// reader that joins late start within half a second.
std::string StreamDescription(int keyFrameEvery)
{
    // With alignment=7 the muxer groups seven TS packets to a buffer, the size of kDatagram. The
    // live source sets the pace, so the sink need not wait on the clock (sync=false). Its name,
    // out, is how the constructor finds it.
    return "videotestsrc is-live=true pattern=ball ! video/x-raw,format=I420,width=160,height=120,framerate=25/1 "
           "! openh264enc gop-size=" +
           std::to_string(keyFrameEvery) +
           " ! h264parse config-interval=-1 ! mpegtsmux alignment=7 ! fakesink name=out sync=false";
}

// Seven TS packets: what one datagram of a network tuner holds.
constexpr std::size_t kDatagram = 7 * 188;
// What waits for the server thread at most; beyond it the stream is dropped.
constexpr std::size_t kMaxQueued = 4 * 1024 * 1024;
// A client that takes longer than this for one piece is let go.
constexpr timeval kSendBound{2, 0};
// A request that has grown past this without the end of its headers costs the client its
// connection.
constexpr std::size_t kMaxRequest = 16 * 1024;

// There is no Content-Length because the stream has no known end; the body lasts until the
// connection closes.
constexpr char kAnswer[] =
    "HTTP/1.1 200 OK\r\nContent-Type: video/mp2t\r\nCache-Control: no-cache\r\nConnection: close\r\n\r\n";

sockaddr_in Loopback(int port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    return address;
}

// The listener is bound to port 0, which lets the kernel choose, so the real port is read back
// here; 0 means the lookup failed.
int BoundPort(int fd)
{
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return 0;
    return ntohs(address.sin_port);
}

// Whether an HTTP request asks for the stream from an offset past its start
// ("Range: bytes=N-" with N not 0); header names are case-insensitive.
bool AsksForAnOffset(const std::string& request)
{
    std::string lower = request;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    const std::string header = "\r\nrange: bytes=";
    const std::size_t at = lower.find(header);
    if (at == std::string::npos)
        return false;
    const std::size_t from = at + header.size();
    // Only the two characters after the equals sign are compared: "bytes=0-" is the start and
    // gives false, while "bytes=1316-" compares "13" and gives true.
    return lower.compare(from, 2, "0-") != 0;
}

// Adds one to the eventfd's counter, which ends the poll in Serve. Several wakes may merge into
// one, so Serve looks at the flags and takes the whole queue after a wake.
void Wake(int fd)
{
    const std::uint64_t one = 1;
    (void)!::write(fd, &one, sizeof one);
}

}  // namespace

struct TLiveTsSource::Pipeline {
    GstElement* element = nullptr;
    ~Pipeline()
    {
        if (element) {
            // The state change stops the streaming thread, so the probe no longer calls OnData by
            // the time the reference is dropped.
            gst_element_set_state(element, GST_STATE_NULL);
            gst_object_unref(element);
        }
    }
};

TLiveTsSource::TLiveTsSource(int keyFrameEvery)
{
    udpPort_ = FreeUdpPort();
    // This socket is not bound to udpPort_; that port is only where Serve sends to.
    udp_.Reset(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    listener_.Reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    wake_.Reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    sockaddr_in address = Loopback(0);
    if (udpPort_ == 0 || !udp_ || !listener_ || !wake_ ||
        ::bind(listener_.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_.Get(), 8) != 0)
        throw std::runtime_error("live TS source: cannot set up its sockets");
    httpPort_ = BoundPort(listener_.Get());
    thread_ = std::thread([this] { Serve(); });

    pipeline_ = std::make_unique<Pipeline>();
    GError* error = nullptr;
    pipeline_->element = gst_parse_launch(StreamDescription(keyFrameEvery).c_str(), &error);
    // gst_parse_launch can report an error and still return a partial pipeline, so both are
    // checked.
    if (error || !pipeline_->element) {
        const std::string message = error ? error->message : "no pipeline";
        g_clear_error(&error);
        throw std::runtime_error("live TS source: " + message);
    }
    // The parsed pipeline comes with a floating reference; sinking it makes it the one that
    // ~Pipeline drops.
    gst_object_ref_sink(pipeline_->element);
    GstElement* out = gst_bin_get_by_name(GST_BIN(pipeline_->element), "out");
    GstPad* pad = gst_element_get_static_pad(out, "sink");
    // The probe runs on the streaming thread and holds a bare this, so the pipeline must stop
    // before the source's other members go. Data may pass as single buffers or as lists, so both
    // kinds are asked for. Exceptions are caught inside because they must not travel through
    // GStreamer's C frames.
    gst_pad_add_probe(
        pad, static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
        [](GstPad*, GstPadProbeInfo* info, gpointer self) noexcept {
            auto* source = static_cast<TLiveTsSource*>(self);
            auto take = [source](GstBuffer* buffer) {
                GstMapInfo map;
                if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
                    source->OnData(map.data, map.size);
                    gst_buffer_unmap(buffer, &map);
                }
            };
            try {
                if (info->type & GST_PAD_PROBE_TYPE_BUFFER) {
                    take(GST_PAD_PROBE_INFO_BUFFER(info));
                } else if (GstBufferList* list = GST_PAD_PROBE_INFO_BUFFER_LIST(info)) {
                    for (guint i = 0; i < gst_buffer_list_length(list); ++i)
                        take(gst_buffer_list_get(list, i));
                }
            } catch (...) {
                // A lost piece of a live stream is what a tuner does too.
            }
            return GST_PAD_PROBE_OK;
        },
        this, nullptr);
    // Both lookups returned references of their own; the probe stays installed, since the pipeline
    // keeps the pad.
    gst_object_unref(pad);
    gst_object_unref(out);
    if (gst_element_set_state(pipeline_->element, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
        throw std::runtime_error("live TS source: the pipeline does not play");
}

TLiveTsSource::~TLiveTsSource()
{
    pipeline_.reset();  // no more data comes after this
    // Set before the wake: the other way round, the thread could drain the eventfd, see no stop
    // and go back to a poll without a timeout, and join would hang.
    stopping_ = true;
    if (thread_.joinable()) {
        Wake(wake_.Get());
        thread_.join();
    }
}

std::string TLiveTsSource::HttpUrl() const
{
    return "http://127.0.0.1:" + std::to_string(httpPort_) + "/live.ts";
}

std::string TLiveTsSource::UdpSourceDescription() const
{
    return "udpsrc address=127.0.0.1 port=" + std::to_string(udpPort_) + " caps=video/mpegts,systemstream=true";
}

std::string TLiveTsSource::HttpSourceDescription() const
{
    return "souphttpsrc is-live=true location=" + HttpUrl();
}

void TLiveTsSource::Stall()
{
    stalled_ = true;
}

void TLiveTsSource::Reset()
{
    // Raised before the reset is asked for, so a connection accepted after the existing ones were
    // cut is reset too.
    failing_ = true;
    resetAsked_ = true;
    Wake(wake_.Get());
}

void TLiveTsSource::Resume()
{
    // Ends a Stall and a Reset alike. A reset asked for but not yet carried out still happens,
    // since resetAsked_ stays set.
    failing_ = false;
    stalled_ = false;
    Wake(wake_.Get());
}

bool TLiveTsSource::WaitForMoreSent(std::int64_t bytes, std::chrono::milliseconds timeout) const
{
    // Counted from the call: with 1000 bytes already sent and bytes at 500, it waits for a total
    // of 1500.
    const std::int64_t target = sent_.load() + bytes;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (sent_.load() < target) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Streaming thread.
void TLiveTsSource::OnData(const std::uint8_t* data, std::size_t size)
{
    if (stalled_ || failing_)
        return;
    {
        std::lock_guard lock(mutex_);
        std::size_t queued = 0;
        for (const std::string& chunk : queued_)
            queued += chunk.size();
        // The new piece is dropped whole and the older ones are kept, so the queue stays in order
        // and within its limit.
        if (queued + size > kMaxQueued)
            return;
        queued_.emplace_back(reinterpret_cast<const char*>(data), size);
    }
    Wake(wake_.Get());
}

void TLiveTsSource::Serve()
{
    while (!stopping_) {
        // Rebuilt each round: index 0 is the eventfd, 1 the listener, and from 2 on the clients
        // known before this poll.
        std::vector<pollfd> waits{{wake_.Get(), POLLIN, 0}, {listener_.Get(), POLLIN, 0}};
        for (const Client& client : clients_)
            waits.push_back({client.fd.Get(), POLLIN, 0});
        if (::poll(waits.data(), waits.size(), -1) < 0)
            continue;
        if (waits[0].revents) {
            // Reading sets the counter back to zero, without which poll would return at once every
            // time. It comes before the flags and the queue are looked at, so a later change wakes
            // the next poll.
            std::uint64_t count = 0;
            (void)!::read(wake_.Get(), &count, sizeof count);
        }
        if (stopping_)
            return;
        // Taken and cleared in one step, so a Reset that arrives during this round is kept for the
        // next.
        if (resetAsked_.exchange(false)) {
            for (Client& client : clients_)
                ResetClient(client);
        }
        if (waits[1].revents)
            Accept();
        // A client that drops out here only loses its descriptor; its entry stays until the erase
        // at the end of the round, so clients_ does not shrink while it is walked.
        for (std::size_t i = 2; i < waits.size(); ++i)
            if (waits[i].revents)
                for (Client& client : clients_)
                    if (client.fd.Get() == waits[i].fd)
                        ReadRequest(client);
        std::deque<std::string> chunks;
        {
            std::lock_guard lock(mutex_);
            // The queue is swapped out under the lock and sent without it, so a slow client does
            // not hold up the streaming thread in OnData.
            chunks.swap(queued_);
        }
        for (const std::string& chunk : chunks) {
            // Looked at again for each chunk, so a Stall or Reset takes hold in mid-batch; the
            // rest of the batch is dropped.
            if (stalled_ || failing_)
                break;
            const sockaddr_in to = Loopback(udpPort_);
            // A datagram takes at most 1316 bytes: a chunk of 3000 goes out as 1316, 1316 and 368.
            for (std::size_t at = 0; at < chunk.size(); at += kDatagram) {
                const std::size_t piece = std::min(kDatagram, chunk.size() - at);
                ::sendto(udp_.Get(), chunk.data() + at, piece, MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&to), sizeof to);
            }
            SendToClients(chunk);
            // A chunk counts once, however many clients there are and even with none.
            sent_ += static_cast<std::int64_t>(chunk.size());
        }
        std::erase_if(clients_, [](const Client& client) { return !client.fd; });
    }
}

void TLiveTsSource::Accept()
{
    const int fd = ::accept4(listener_.Get(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0)
        return;
    ++accepted_;
    Client client{UniqueFd(fd), {}, false};
    if (failing_) {
        ResetClient(client);
        return;
    }
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &kSendBound, sizeof kSendBound);
    clients_.push_back(std::move(client));
}

void TLiveTsSource::ReadRequest(Client& client)
{
    char buffer[4096];
    const ssize_t n = ::recv(client.fd.Get(), buffer, sizeof buffer, MSG_DONTWAIT);
    if (n <= 0) {
        client.fd.Reset();  // the reader has gone
        return;
    }
    if (client.answered)
        return;  // nothing more is expected from a reader; ignored
    // A request may arrive in pieces; they are gathered until the blank line that ends the
    // headers.
    client.request.append(buffer, static_cast<std::size_t>(n));
    if (client.request.find("\r\n\r\n") == std::string::npos) {
        if (client.request.size() > kMaxRequest) {
            client.fd.Reset();
        }
        return;
    }
    // sizeof counts the string's closing zero, hence the minus one. MSG_NOSIGNAL turns a vanished
    // reader into an error return instead of a SIGPIPE, which by default would end the test
    // program.
    if (::send(client.fd.Get(), kAnswer, sizeof kAnswer - 1, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof kAnswer - 1)) {
        client.fd.Reset();
        return;
    }
    client.answered = true;
    ++served_;
    if (!AsksForAnOffset(client.request))
        ++fresh_;
}

void TLiveTsSource::SendToClients(const std::string& chunk)
{
    for (Client& client : clients_) {
        // Until the answer has gone out, stream data would land in front of the HTTP headers.
        if (!client.fd || !client.answered)
            continue;
        // This may block up to kSendBound, holding up the other clients meanwhile. After a short
        // send the reader would have a gap in its stream, so it is let go.
        if (::send(client.fd.Get(), chunk.data(), chunk.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(chunk.size())) {
            client.fd.Reset();
        }
    }
}

void TLiveTsSource::ResetClient(Client& client)
{
    if (!client.fd)
        return;
    // Linger on with a time of zero makes the close send a TCP reset and discard unsent data, so
    // the reader sees a broken connection and not an ordinary end of stream.
    const linger abort{1, 0};
    ::setsockopt(client.fd.Get(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    client.fd.Reset();
}

}  // namespace larkspan::test
