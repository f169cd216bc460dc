// TGirderClient: carries tuning commands to a Girder event server over one
// TCP connection, opened on demand with an MD5 challenge-and-response
// handshake and closed after 5000 ms without a command. Main thread only.
#pragma once

#include "platform/TcpClient.h"

#include <QTimer>

#include <cstdint>
#include <memory>
#include <string>

class TGirderClient {
public:
    TGirderClient(const std::string& host, std::int32_t port, const std::string& password);

    std::string ServerHost;
    std::int32_t ServerPort;
    std::string ServerPassword;
    bool Connected = false;
    QTimer IdleTimer;
    std::unique_ptr<TIdTCPClient> Connection;

    void SendCommand(const std::string& command);
    void Connect(const std::string& host, std::int32_t port, const std::string& password);
    void Close();
    std::string ReadReply();
    std::string Exchange(const std::string& text);
    static std::string HashHex(const std::string& text);
};
