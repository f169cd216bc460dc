// The socket of one accepted connection and its input buffer: the bytes
// received and not yet taken as a line.
#pragma once

#include "platform/net/LineBuffer.h"
#include "platform/net/TcpServer.h"

#include <atomic>
#include <string>

class TTcpConnection final : public TIdContext {
public:
    // Takes over fd; closes it when destroyed.
    TTcpConnection(int fd, std::string peerName);
    ~TTcpConnection() override;
    TTcpConnection(const TTcpConnection&) = delete;
    TTcpConnection& operator=(const TTcpConnection&) = delete;

    std::string ReadLn() override;
    void WriteLn(std::string_view text) override;
    std::string PeerName() const override { return peerName_; }
    bool Connected() const override { return connected_.load(); }
    void Disconnect() override;

private:
    const int fd_;
    const std::string peerName_;
    TLineBuffer lines_;
    std::atomic<bool> connected_{true};
};
