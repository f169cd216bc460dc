// SPDX-License-Identifier: GPL-2.0-or-later
#include "ui/DebugLogView.h"

#include "platform/log/DebugLog.h"
#include "platform/text/Utf16.h"

#include <QMetaObject>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextCursor>

#include <deque>
#include <string>

namespace {

// What the memo is given at a time. Its document's cost grows with the text
// of a line and of a batch: a long line is cut here (the log and standard
// error keep it whole), and the lines are appended a batch per turn of the
// event loop, so that the main thread's other work waits for one batch at
// most however fast lines come.
constexpr std::size_t kMaxShownLineBytes = 1024;
constexpr std::size_t kBatchBytes = 16 * 1024;

QPlainTextEdit* shownIn = nullptr;   // main thread only
std::deque<std::string> waiting;     // taken from the log, not yet shown; main thread only
bool batchPosted = false;            // a ShowBatch call is queued; main thread only

// The line cut to the bound, at the start of a UTF-8 sequence.
std::string CutForDisplay(std::string line)
{
    if (line.size() <= kMaxShownLineBytes)
        return line;
    std::size_t cut = kMaxShownLineBytes;
    while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80)
        --cut;
    line.resize(cut);
    line += " \xE2\x80\xA6";  // an ellipsis: the rest is in the log
    return line;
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

// Drops the oldest blocks of memo until it holds at most the log's bound in
// characters, keeping the last block (the block count is bounded by the memo
// itself).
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

void ShowBatch();

void PostBatch(QPlainTextEdit& memo)
{
    if (batchPosted)
        return;
    batchPosted = true;
    QMetaObject::invokeMethod(&memo, [] { ShowBatch(); }, Qt::QueuedConnection);
}

// Appends the next batch of waiting lines and leaves the rest to a later turn.
void ShowBatch()
{
    batchPosted = false;
    if (!shownIn)
        return;
    QString batch;
    std::size_t bytes = 0;
    while (!waiting.empty() && (bytes == 0 || bytes + waiting.front().size() <= kBatchBytes)) {
        if (bytes > 0)
            batch += QLatin1Char('\n');
        bytes += waiting.front().size() + 1;
        batch += ForDisplay(waiting.front());
        waiting.pop_front();
    }
    if (bytes > 0) {
        shownIn->appendPlainText(batch);
        TrimMemo(*shownIn);
    }
    if (!waiting.empty())
        PostBatch(*shownIn);
}

void ShowUnseenLines()
{
    if (!shownIn)
        return;
    for (std::string& line : DebugLog.TakeUnseen())
        waiting.push_back(CutForDisplay(std::move(line)));
    // Lines the memo would drop at once are not shown at all.
    while (waiting.size() > TDebugLog::kMaxLines)
        waiting.pop_front();
    ShowBatch();
}

}  // namespace

void ShowDebugLogIn(QPlainTextEdit* memo)
{
    shownIn = memo;
    waiting.clear();
    batchPosted = false;  // a call queued for a memo that has gone never runs
    if (!memo) {
        DebugLog.Follow({});
        return;
    }
    // The memo keeps the log's bound: undo history would keep every line
    // that the bound drops.
    memo->setUndoRedoEnabled(false);
    memo->setMaximumBlockCount(static_cast<int>(TDebugLog::kMaxLines));
    // The queued call captures nothing, as the hand-over's does
    // (platform/os/MainThread.cpp); memo as its context drops it if the
    // memo goes first.
    DebugLog.Follow([memo] { QMetaObject::invokeMethod(memo, [] { ShowUnseenLines(); }, Qt::QueuedConnection); });
    ShowUnseenLines();
}
