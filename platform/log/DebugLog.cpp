// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/log/DebugLog.h"

#include "platform/log/LogText.h"

#include <algorithm>

#include <unistd.h>

namespace {
// Constructed with the program's other globals and never destroyed.
union ImmortalLog {
    TDebugLog log;
    ImmortalLog() : log() {}
    ~ImmortalLog() {}
};
ImmortalLog immortalLog;
}  // namespace

TDebugLog& DebugLog = immortalLog.log;

namespace {
// The line as stored: its CR LF pairs kept, each part between them escaped.
std::string Escaped(const std::string& text)
{
    std::string line;
    std::size_t from = 0;
    for (std::size_t pair; (pair = text.find("\r\n", from)) != std::string::npos; from = pair + 2)
        line += LogText(std::string_view(text).substr(from, pair - from)) + "\r\n";
    line += LogText(std::string_view(text).substr(from));
    return line;
}

// One write call per line keeps lines from different threads whole on stderr.
void WriteToStderr(const std::string& out)
{
    const char* p = out.data();
    std::size_t left = out.size();
    while (left > 0) {
        const ssize_t n = ::write(STDERR_FILENO, p, left);
        if (n <= 0)
            return;
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

void EchoToStderr(const std::string& text)
{
    std::string out;
    out.reserve(text.size() + 1);
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            continue;  // CR LF becomes a plain line break
        out += text[i];
    }
    out += '\n';
    WriteToStderr(out);
}
}

void TDebugLog::Add(const std::string& raw)
{
    std::uint64_t turn = 0;
    bool held = false;
    std::string text;
    try {
        text = Escaped(raw);
        std::lock_guard lock(mutex_);
        lines_.push_back(text);
        bytes_ += text.size();
        turn = added_++;
        held = true;
        while (lines_.size() > 1 && (lines_.size() > kMaxLines || bytes_ > kMaxBytes)) {
            bytes_ -= lines_.front().size();
            lines_.pop_front();
        }
        if (wake_ && !wakePending_) {
            wakePending_ = true;
            wake_();
        }
    } catch (...) {
        // Out of memory: the line is lost, the caller goes on.
    }
    // A line that has its turn must take it, or every later line would wait.
    if (held)
        EchoInTurn(turn, text);
}

void TDebugLog::Echo(const std::string& text)
{
    try {
        // Escaped whole, so no CR LF is left for EchoToStderr to turn.
        std::string line = LogText(text);
        line += '\n';
        WriteToStderr(line);
    } catch (...) {
        // Out of memory: the line is lost, the caller goes on.
    }
}

void TDebugLog::EchoInTurn(std::uint64_t turn, const std::string& text)
{
    std::unique_lock lock(echoMutex_);
    echoTurn_.wait(lock, [&] { return echoed_ == turn; });
    try {
        EchoToStderr(text);
    } catch (...) {
        // Out of memory: stderr misses the line, the log has it.
    }
    ++echoed_;
    lock.unlock();
    echoTurn_.notify_all();
}

void TDebugLog::Follow(std::function<void()> wake)
{
    std::lock_guard lock(mutex_);
    wake_ = std::move(wake);
    seen_ = added_ - lines_.size();
    wakePending_ = false;
}

std::vector<std::string> TDebugLog::TakeUnseen()
{
    std::lock_guard lock(mutex_);
    wakePending_ = false;
    const std::uint64_t held = added_ - lines_.size();
    const std::uint64_t from = std::max(seen_, held);
    std::vector<std::string> fresh(lines_.begin() + static_cast<std::ptrdiff_t>(from - held), lines_.end());
    seen_ = added_;
    return fresh;
}

std::vector<std::string> TDebugLog::Lines() const
{
    std::lock_guard lock(mutex_);
    return {lines_.begin(), lines_.end()};
}

std::vector<std::string> TDebugLog::LinesSince(std::uint64_t mark) const
{
    std::lock_guard lock(mutex_);
    const std::uint64_t held = added_ - lines_.size();
    const std::uint64_t from = std::clamp(mark, held, added_);
    return {lines_.begin() + static_cast<std::ptrdiff_t>(from - held), lines_.end()};
}

std::uint64_t TDebugLog::Count() const
{
    std::lock_guard lock(mutex_);
    return added_;
}
