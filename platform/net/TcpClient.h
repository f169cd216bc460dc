// A blocking TCP client: connect (resolving host names), write bytes, read
// one LF-ended line. Every call blocks the calling thread for at most its
// time-out, and every failure raises ESocketError with a message that says
// what failed and where. The socket is close-on-exec and writes never raise
// SIGPIPE.
#pragma once

#include <string>
#include <string_view>

class TIdTCPClient {
public:
    TIdTCPClient(std::string host, int port);
    // Closes the socket if it is still open.
    ~TIdTCPClient();
    TIdTCPClient(const TIdTCPClient&) = delete;
    TIdTCPClient& operator=(const TIdTCPClient&) = delete;

    // Bounds in milliseconds: the whole of Connect (all resolved addresses
    // together), each ReadLn, each Write.
    int ConnectTimeout = 10000;
    int ReadTimeout = 10000;
    int WriteTimeout = 10000;

    // A dotted IPv4 address is used as it is; anything else is resolved.
    // Closes a previous connection first.
    void Connect();
    // Writes all of bytes. A connection that the peer has already closed
    // fails here with code 10054 instead of swallowing the bytes.
    void Write(std::string_view bytes);
    // The bytes before the next LF, without it and without one CR before it;
    // bytes after the LF stay for the next call.
    std::string ReadLn();
    void Disconnect() noexcept;
    bool Connected() const { return fd_ >= 0; }

private:
    std::string Where() const;
    void RaiseIfPeerClosed();

    std::string host_;
    int port_;
    int fd_ = -1;
    std::string buffer_;
};
