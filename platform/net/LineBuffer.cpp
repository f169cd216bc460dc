// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/net/LineBuffer.h"

// Cuts one line off the front of the buffer, and starts each search where the last one stopped, so
// bytes already searched are not searched again.
std::optional<std::string> TLineBuffer::TakeLine()
{
    const std::size_t lf = buffer_.find('\n', scanned_);
    if (lf == std::string::npos) {
        scanned_ = buffer_.size();
        if (buffer_.size() > maxLineBytes_)
            throw ELineTooLong();
        return std::nullopt;
    }
    // With a limit of 10, an LF at index 10 passes and one at index 11 raises.
    if (lf > maxLineBytes_)
        throw ELineTooLong();
    std::string line = buffer_.substr(0, lf);
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    buffer_.erase(0, lf + 1);
    scanned_ = 0;
    return line;
}
