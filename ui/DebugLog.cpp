#include "ui/DebugLog.h"

#include "platform/Utf16.h"

#include <QMetaObject>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextCursor>

#include <algorithm>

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

// A line as the memo shows it: bytes that are not UTF-8 as U+FFFD, CR LF as
// a line break.
QString ForDisplay(const std::string& line)
{
    std::u16string units = TextToUtf16(line);
    for (std::size_t i = 0; i < units.size(); ++i) {
        if (QChar::isHighSurrogate(units[i]))
            ++i;  // its pair's low half, which may look like a carried byte
        else if (QChar::isLowSurrogate(units[i]))
            units[i] = QChar::ReplacementCharacter;
    }
    return QString::fromUtf16(units.data(), static_cast<qsizetype>(units.size()))
        .replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

// Drops the oldest blocks of memo until it holds at most TDebugLog::kMaxBytes
// characters, keeping the last block.
void TrimMemo(QPlainTextEdit& memo)
{
    QTextDocument& document = *memo.document();
    std::size_t excess = static_cast<std::size_t>(document.characterCount());
    if (excess <= TDebugLog::kMaxBytes)
        return;
    excess -= TDebugLog::kMaxBytes;
    QTextBlock block = document.firstBlock();
    std::size_t dropped = 0;
    int blocks = 0;
    while (dropped < excess && block.isValid() && block.next().isValid()) {
        dropped += static_cast<std::size_t>(block.length());
        ++blocks;
        block = block.next();
    }
    if (blocks == 0)
        return;
    QTextCursor cursor(&document);
    cursor.movePosition(QTextCursor::Start);
    cursor.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor, blocks);
    cursor.removeSelectedText();
}
}  // namespace

void TDebugLog::Add(const std::string& text)
{
    std::uint64_t turn = 0;
    bool held = false;
    try {
        std::lock_guard lock(mutex_);
        lines_.push_back(text);
        bytes_ += text.size();
        turn = added_++;
        held = true;
        while (lines_.size() > 1 && (lines_.size() > kMaxLines || bytes_ > kMaxBytes)) {
            bytes_ -= lines_.front().size();
            lines_.pop_front();
        }
        if (memo_ && !flushPosted_) {
            flushPosted_ = true;
            // Captures nothing, as the hand-over does (platform/MainThread.cpp).
            QMetaObject::invokeMethod(memo_, [] { DebugLog.FlushToMemo(); }, Qt::QueuedConnection);
        }
    } catch (...) {
        // Out of memory: the line is lost, the caller goes on.
    }
    // A line that has its turn must take it, or every later line would wait.
    if (held)
        EchoInTurn(turn, text);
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

void TDebugLog::AttachMemo(QPlainTextEdit* memo)
{
    {
        std::lock_guard lock(mutex_);
        memo_ = memo;
        shown_ = added_ - lines_.size();
        flushPosted_ = false;
    }
    if (memo) {
        // Undo history would keep every line that the bound drops.
        memo->setUndoRedoEnabled(false);
        memo->setMaximumBlockCount(static_cast<int>(kMaxLines));
        FlushToMemo();
    }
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
        // Lines dropped before the memo had its turn are not shown either.
        const std::uint64_t held = added_ - lines_.size();
        const std::uint64_t from = std::max(shown_, held);
        fresh.assign(lines_.begin() + static_cast<std::ptrdiff_t>(from - held), lines_.end());
        shown_ = added_;
    }
    for (const std::string& line : fresh)
        memo->appendPlainText(ForDisplay(line));
    TrimMemo(*memo);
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
