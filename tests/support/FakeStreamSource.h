// A stand-in for a network capture device that streams over TCP: one thread,
// a listening socket on 127.0.0.1 (port chosen by the system), one
// connection at a time. Each connection gets the configured bytes in small
// paced pieces and is then held open, silent, until the peer closes it or
// the test resets it (SO_LINGER 0, then close: the reader sees an error, not
// an end of stream).
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <thread>

class TFakeStreamSource {
public:
    explicit TFakeStreamSource(std::string stream);
    ~TFakeStreamSource();
    TFakeStreamSource(const TFakeStreamSource&) = delete;
    TFakeStreamSource& operator=(const TFakeStreamSource&) = delete;

    int Port() const { return port_; }
    // Connections that have received the whole stream so far.
    std::size_t Delivered() const;
    // Resets the connection being served; it must have been delivered.
    void ResetCurrent();

private:
    void Serve();
    void ServeConnection(int fd);

    const std::string stream_;
    int listener_ = -1;
    int port_ = 0;
    int stop_ = -1;   // eventfd: end the thread
    int reset_ = -1;  // eventfd: reset the current connection
    mutable std::mutex mutex_;
    std::size_t delivered_ = 0;
    std::thread thread_;
};
