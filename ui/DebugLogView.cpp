#include "ui/DebugLogView.h"

#include "platform/log/DebugLog.h"
#include "platform/text/Utf16.h"

#include <QMetaObject>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextCursor>

namespace {

QPlainTextEdit* shownIn = nullptr;  // main thread only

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

void ShowUnseenLines()
{
    if (!shownIn)
        return;
    for (const std::string& line : DebugLog.TakeUnseen())
        shownIn->appendPlainText(ForDisplay(line));
    TrimMemo(*shownIn);
}

}  // namespace

void ShowDebugLogIn(QPlainTextEdit* memo)
{
    shownIn = memo;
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
