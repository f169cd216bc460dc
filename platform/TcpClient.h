// A blocking TCP client: connect (resolving host names), write bytes, read
// one LF-ended line. Every failure raises ESocketError with a message that
// says what failed.
#pragma once

#include <string>
#include <string_view>

class TIdTCPClient {
public:
    TIdTCPClient(std::string host, int port);
    ~TIdTCPClient();
    TIdTCPClient(const TIdTCPClient&) = delete;
    TIdTCPClient& operator=(const TIdTCPClient&) = delete;

    void Connect();
    void Write(std::string_view bytes);
    // The bytes before the next LF, without it and without one CR before it.
    std::string ReadLn();
    void Disconnect();

private:
    std::string host_;
    int port_;
    int fd_ = -1;
    std::string buffer_;
};
