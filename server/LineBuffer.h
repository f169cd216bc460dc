// A connection's input buffer: the bytes received and not yet taken as a
// line, and the protocol's line framing over them. Free of sockets, so the
// framing can be tested and fuzzed on its own.
#pragma once

#include "server/TcpServer.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

class TLineBuffer {
public:
    explicit TLineBuffer(std::size_t maxLineBytes = kMaxLineBytes) : maxLineBytes_(maxLineBytes) {}

    void Append(std::string_view bytes) { buffer_.append(bytes); }

    // The next line: the bytes before the first LF, without the LF and
    // without one CR before it; what follows stays for the next call.
    // Nothing while no LF has arrived. Raises ELineTooLong when the line
    // holds more than maxLineBytes bytes before its LF, or when that many
    // are held already without one.
    std::optional<std::string> TakeLine();

private:
    const std::size_t maxLineBytes_;
    std::string buffer_;
    std::size_t scanned_ = 0;  // buffer_ holds no LF before this position
};
