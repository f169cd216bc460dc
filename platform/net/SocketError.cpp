// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/net/SocketError.h"

#include "platform/text/SystemError.h"

#include <cerrno>

// Turns errno values into the codes that ESocketError carries; a raised error holds the mapped
// code, while its text comes from the original errno.
int SocketErrorCode(int err)
{
    switch (err) {
    case ECONNABORTED:
        return WSAECONNABORTED;
    case ECONNRESET:
    case EPIPE:
        return WSAECONNRESET;
    default:
        return err;
    }
}

void RaiseSocketError(int err, const std::string& what)
{
    throw ESocketError(SocketErrorCode(err), SystemError(what, err));
}
