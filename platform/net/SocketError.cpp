#include "platform/net/SocketError.h"

#include <cerrno>
#include <cstring>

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
    char buffer[256];
    const char* text = strerror_r(err, buffer, sizeof buffer);
    throw ESocketError(SocketErrorCode(err), what + ": " + text);
}
