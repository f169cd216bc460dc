// SPDX-License-Identifier: GPL-2.0-or-later
// A blocking client connection for the benchmark: one line out, one CR LF
// line back. Every wait is bounded by the socket time-outs.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

class LineClient {
public:
    // Throws std::runtime_error when the connection cannot be made in time.
    LineClient(int port, std::chrono::milliseconds timeout);
    ~LineClient();
    LineClient(LineClient&& other) noexcept;
    LineClient(const LineClient&) = delete;
    LineClient& operator=(const LineClient&) = delete;
    LineClient& operator=(LineClient&&) = delete;

    // Sends line (which must end in LF) and returns the reply without CR LF;
    // empty on failure or time-out.
    std::string RoundTrip(std::string_view line);

private:
    int fd_ = -1;
    std::string buffer_;
};
