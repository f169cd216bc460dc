#include "ui/DebugLog.h"

#include <QMetaObject>
#include <QPlainTextEdit>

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
        if (memo_ && !flushPosted_) {
            flushPosted_ = true;
            // Captures nothing, as the hand-over does (platform/MainThread.cpp).
            QMetaObject::invokeMethod(memo_, [] { DebugLog.FlushToMemo(); }, Qt::QueuedConnection);
        }
    } catch (...) {
        // Out of memory: the line is lost, the caller goes on.
    }
}

void TDebugLog::AttachMemo(QPlainTextEdit* memo)
{
    {
        std::lock_guard lock(mutex_);
        memo_ = memo;
        shown_ = 0;
        flushPosted_ = false;
    }
    if (memo)
        FlushToMemo();
}

void TDebugLog::FlushToMemo()
{
    std::vector<std::string> fresh;
    QPlainTextEdit* memo;
    {
        std::lock_guard lock(mutex_);
        flushPosted_ = false;
        memo = memo_;
        if (!memo)
            return;
        fresh.assign(lines_.begin() + static_cast<std::ptrdiff_t>(shown_), lines_.end());
        shown_ = lines_.size();
    }
    for (const std::string& line : fresh)
        memo->appendPlainText(QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size()))
                                  .replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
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
