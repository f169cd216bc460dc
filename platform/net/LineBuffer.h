// SPDX-License-Identifier: GPL-2.0-or-later
// A connection's input buffer: the bytes received and not yet taken as a
// line, and the protocol's line framing over them. Free of sockets, so the
// framing can be tested and fuzzed on its own.
#pragma once

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

// The most bytes a line may hold before its line feed. The protocol's own
// lines are short; the bound keeps one peer from growing a buffer forever.
constexpr std::size_t kMaxLineBytes = 64 * 1024;

// Raised by TakeLine (and so by a connection's ReadLn) when a line grows
// past kMaxLineBytes without a line feed.
class ELineTooLong : public std::runtime_error {
public:
    ELineTooLong() : std::runtime_error("line too long") {}
};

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
    std::size_t maxLineBytes_;
    std::string buffer_;
    std::size_t scanned_ = 0;  // buffer_ holds no LF before this position
};
