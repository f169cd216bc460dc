#include "platform/log/DebugLog.h"

#include <unistd.h>

TDebugLog DebugLog;

namespace {
// One write call per line keeps lines from different threads whole on stderr.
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
}

void TDebugLog::Add(const std::string& text)
{
    try {
        std::lock_guard lock(mutex_);
        lines_.push_back(text);
        EchoToStderr(text);
        if (wake_ && !wakePending_) {
            wakePending_ = true;
            wake_();
        }
    } catch (...) {
        // Out of memory: the line is lost, the caller goes on.
    }
}

void TDebugLog::Follow(std::function<void()> wake)
{
    std::lock_guard lock(mutex_);
    wake_ = std::move(wake);
    seen_ = 0;
    wakePending_ = false;
}

std::vector<std::string> TDebugLog::TakeUnseen()
{
    std::lock_guard lock(mutex_);
    wakePending_ = false;
    std::vector<std::string> fresh(lines_.begin() + static_cast<std::ptrdiff_t>(seen_), lines_.end());
    seen_ = lines_.size();
    return fresh;
}

std::vector<std::string> TDebugLog::Lines() const
{
    std::lock_guard lock(mutex_);
    return lines_;
}

std::size_t TDebugLog::Count() const
{
    std::lock_guard lock(mutex_);
    return lines_.size();
}
