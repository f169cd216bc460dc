// SPDX-License-Identifier: GPL-2.0-or-later
// What a viewer says to a running object table entry over its Unix socket:
// one request line; the entry answers "OK" LF and the payload, or "ERROR "
// and a text, then closes. Both sides bound what they read and how long.
#pragma once

#include <chrono>
#include <cstddef>
#include <string_view>

namespace RotProtocol {

constexpr std::string_view kRequestDot = "DOT";     // the graph as Graphviz dot
constexpr std::string_view kReplyOk = "OK\n";
constexpr std::string_view kReplyError = "ERROR ";

constexpr std::size_t kMaxRequest = 64;
constexpr std::size_t kMaxReply = 16 * 1024 * 1024;
// A peer that neither sends its request nor takes the reply in this time is dropped.
constexpr std::chrono::milliseconds kPeerTimeout{5000};

}  // namespace RotProtocol
