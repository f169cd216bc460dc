// SPDX-License-Identifier: GPL-2.0-or-later
#include "tuning/GirderClient.h"

#include "app/ErrorHandler.h"
#include "platform/log/DebugLog.h"
#include "platform/log/LogText.h"
#include "platform/os/ServiceWatchdog.h"
#include "platform/text/Md5.h"

#include <chrono>
#include <exception>

namespace {

constexpr int kIdleInterval = 5000;  // ms without a command before "close"
// How long name resolution may take before the connection's own bound starts:
// the resolver's default, 5 s for each of 2 attempts at each of up to 3
// servers.
constexpr std::chrono::milliseconds kResolveTimeout{30000};

const std::string kGreeting = "pqwccpbptbou";
const std::string kAccept = "accept";

}  // namespace

TGirderClient::TGirderClient(const std::string& host, std::int32_t port, const std::string& password)
    : ServerHost(host), ServerPort(port), ServerPassword(password)
{
    Connected = false;
    IdleTimer.setInterval(kIdleInterval);
    IdleTimer.setSingleShot(false);
    // A failure in Close (a write to a dropped connection) goes no further.
    QObject::connect(&IdleTimer, &QTimer::timeout, &IdleTimer, ErrorHandler::Guarded([this] { Close(); }));
}

void TGirderClient::SendCommand(const std::string& command)
{
    if (!Connected)
        Connect(ServerHost, ServerPort, ServerPassword);
    if (Connected) {
        try {
            Connection->Write(command + "\n");
        } catch (...) {
            // The connection is gone: the next command connects and
            // authenticates afresh. The failure itself belongs to the caller.
            Connected = false;
            Connection->Disconnect();
            throw;
        }
    }
    IdleTimer.stop();
    IdleTimer.start();
}

void TGirderClient::Connect(const std::string& host, std::int32_t port, const std::string& password)
{
    // First, so that the handshake's own Exchange calls neither reconnect
    // nor recurse.
    Connected = true;
    // The whole of Connect at its slowest, which the service manager's
    // watchdog allows for: resolution, the connection, and the handshake's
    // two exchanges of one write and one read each, every step bounded by
    // HandshakeTimeout.
    const TWatchdogExtension extension(kResolveTimeout + 5 * std::chrono::milliseconds(HandshakeTimeout));
    try {
        Connection.reset();
        Connection = std::make_unique<TIdTCPClient>(host, port);
        // A server that takes the connection and then stays silent must not
        // hold the main thread: past the bound the handshake fails like any
        // other.
        Connection->ConnectTimeout = HandshakeTimeout;
        Connection->ReadTimeout = HandshakeTimeout;
        Connection->WriteTimeout = HandshakeTimeout;
        Connection->Connect();
        const std::string challenge = Exchange(kGreeting);
        const std::string answer = HashHex(challenge + ":" + password);
        const std::string verdict = Exchange(answer);
        if (verdict != kAccept) {
            Connected = false;
            DebugLog.Add("Girder does not accept password.");
        }
        // Enabling an enabled timer would restart its count; this only
        // makes sure it runs.
        if (!IdleTimer.isActive())
            IdleTimer.start();
    } catch (const std::exception& e) {
        Connected = false;
        DebugLog.Add(std::string("Girder error: ") + LogText(e.what()));
    } catch (...) {
        Connected = false;
        DebugLog.Add("Girder error: unknown failure");
    }
}

void TGirderClient::Close()
{
    if (Connected) {
        SendCommand("close");
        Connection->Disconnect();
        Connected = false;
    }
    IdleTimer.stop();
}

std::string TGirderClient::ReadReply()
{
    IdleTimer.stop();
    IdleTimer.start();
    if (!Connected)
        Connect(ServerHost, ServerPort, ServerPassword);
    if (Connected)
        return Connection->ReadLn();
    return {};
}

std::string TGirderClient::Exchange(const std::string& text)
{
    if (!Connected)
        Connect(ServerHost, ServerPort, ServerPassword);
    if (Connected) {
        SendCommand(text);
        return ReadReply();
    }
    return {};
}

std::string TGirderClient::HashHex(const std::string& text)
{
    return Md5Hex(text);
}
