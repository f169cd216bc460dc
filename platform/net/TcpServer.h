// SPDX-License-Identifier: GPL-2.0-or-later
// IdTCPServer1's machinery: a listening socket, one listener thread and one
// thread per connection, each calling OnExecute again and again while its
// connection is open. OnExecute reads and handles exactly one line; whatever
// it raises ends the connection.
#pragma once

#include "platform/net/LineBuffer.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>

// One accepted connection, used by its own thread (Disconnect also by the
// server when it stops).
class TIdContext {
public:
    virtual ~TIdContext() = default;
    // Waits without limit for a line feed; returns the line without LF and
    // without one CR before it; bytes after the LF stay for the next call.
    // Raises EConnClosedGracefully when the peer has closed (a partial line
    // is dropped), ESocketError when receiving fails, ELineTooLong.
    virtual std::string ReadLn() = 0;
    // Writes text + CR LF; raises ESocketError when that fails. A reply the
    // peer does not take within the server's ReplySendWait closes the
    // connection (logged with the peer) and raises code 10053.
    virtual void WriteLn(std::string_view text) = 0;
    // The peer's address as "a.b.c.d:port", for log lines.
    virtual std::string PeerName() const = 0;
    // False once the peer has closed, receiving has failed or Disconnect ran.
    virtual bool Connected() const = 0;
    // Shuts the socket down both ways: a blocked read returns at once.
    virtual void Disconnect() = 0;
};

class TIdTCPServer {
public:
    TIdTCPServer();
    ~TIdTCPServer();
    TIdTCPServer(const TIdTCPServer&) = delete;
    TIdTCPServer& operator=(const TIdTCPServer&) = delete;

    int DefaultPort = 0;
    std::function<void(TIdContext&)> OnExecute;
    // How long switching off waits for the connection threads (ms); a test
    // may shorten it.
    int ConnectionEndWait = 5000;
    // How long one reply may wait for a peer that does not read (ms) before
    // its connection is closed; a test may shorten it.
    int ReplySendWait = 30000;

    // Switching on binds and listens (raises ESocketError on failure);
    // switching off closes the listener and every connection, waits at most
    // ConnectionEndWait for the connection threads, then joins the listener.
    void SetActive(bool active);
    bool Active() const;
    // The port actually listened on (DefaultPort, or the one the system
    // picked for DefaultPort 0); 0 while off.
    int BoundPort() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};
