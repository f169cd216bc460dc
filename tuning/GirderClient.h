// SPDX-License-Identifier: GPL-2.0-or-later
// TGirderClient: carries tuning commands to a Girder event server over one
// TCP connection, opened on demand with an MD5 challenge-and-response
// handshake and closed after 5000 ms without a command. Main thread only.
//
// Invariants: at most one connection object at a time (Connect releases the
// previous one); Connected is true from the start of Connect until a failed
// or refused handshake, a failed write or a completed Close; after the
// handshake nothing is ever read.
#pragma once

#include "platform/net/TcpClient.h"

#include <QTimer>

#include <cstdint>
#include <memory>
#include <string>

class TGirderClient {
public:
    TGirderClient(const std::string& host, std::int32_t port, const std::string& password);
    TGirderClient(const TGirderClient&) = delete;
    TGirderClient& operator=(const TGirderClient&) = delete;

    std::string ServerHost;
    std::int32_t ServerPort;
    std::string ServerPassword;
    bool Connected = false;
    // How long the connection set-up and each handshake line may take (ms).
    // A test may shorten it, as it may the IdleTimer's interval.
    int HandshakeTimeout = 10000;
    QTimer IdleTimer;
    std::unique_ptr<TIdTCPClient> Connection;

    // Connects first when needed; raises only when a write on an already
    // open connection fails, and then counts itself disconnected.
    void SendCommand(const std::string& command);
    // Never raises: every failure is logged as "Girder error: " + message.
    // The service manager's watchdog allows for the whole of it.
    void Connect(const std::string& host, std::int32_t port, const std::string& password);
    void Close();
    std::string ReadReply();
    std::string Exchange(const std::string& text);
    static std::string HashHex(const std::string& text);
};
