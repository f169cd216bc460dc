// SPDX-License-Identifier: GPL-2.0-or-later
// The socket of one accepted connection and its input buffer: the bytes
// received and not yet taken as a line. A reply that cannot be sent within
// sendBound (a peer that does not read) is logged with the peer, the
// connection is closed and WriteLn raises ESocketError 10053.
#pragma once

#include "platform/net/LineBuffer.h"
#include "platform/net/TcpServer.h"
#include "platform/os/UniqueFd.h"

#include <atomic>
#include <chrono>
#include <string>

class TTcpConnection final : public TIdContext {
public:
    TTcpConnection(UniqueFd fd, std::string peerName, std::chrono::milliseconds sendBound);
    TTcpConnection(const TTcpConnection&) = delete;
    TTcpConnection& operator=(const TTcpConnection&) = delete;

    std::string ReadLn() override;
    void WriteLn(std::string_view text) override;
    std::string PeerName() const override { return peerName_; }
    bool Connected() const override { return connected_.load(); }
    void Disconnect() override;

private:
    const UniqueFd fd_;
    const std::string peerName_;
    const std::chrono::milliseconds sendBound_;
    TLineBuffer lines_;
    std::atomic<bool> connected_{true};
};
