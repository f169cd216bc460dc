// SPDX-License-Identifier: GPL-2.0-or-later
// Socket failures as the command handler sorts them: 10053 (connection
// aborted) and 10054 (connection reset) close the scheduler's connection.
#pragma once

#include <stdexcept>
#include <string>

constexpr int WSAECONNABORTED = 10053;
constexpr int WSAECONNRESET = 10054;

class ESocketError : public std::runtime_error {
public:
    ESocketError(int code, const std::string& message) : std::runtime_error(message), Code(code) {}
    int Code;
};

// The code for a failed socket call's errno: ECONNABORTED is 10053,
// ECONNRESET and EPIPE are 10054; any other errno is passed as it is.
int SocketErrorCode(int err);

// Raises ESocketError for errno err, its message SystemError(what, err):
// what names the port or peer and what failed.
[[noreturn]] void RaiseSocketError(int err, const std::string& what);

// The peer closed its side: not a socket error, it ends the connection.
class EConnClosedGracefully : public std::runtime_error {
public:
    EConnClosedGracefully() : std::runtime_error("Connection closed gracefully.") {}
};
