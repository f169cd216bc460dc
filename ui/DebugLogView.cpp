#include "ui/DebugLogView.h"

#include "platform/log/DebugLog.h"

#include <QMetaObject>
#include <QPlainTextEdit>

namespace {

QPlainTextEdit* shownIn = nullptr;  // main thread only

void ShowUnseenLines()
{
    if (!shownIn)
        return;
    for (const std::string& line : DebugLog.TakeUnseen())
        shownIn->appendPlainText(QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size()))
                                     .replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
}

}  // namespace

void ShowDebugLogIn(QPlainTextEdit* memo)
{
    shownIn = memo;
    if (!memo) {
        DebugLog.Follow({});
        return;
    }
    // The queued call captures nothing, as the hand-over's does
    // (platform/os/MainThread.cpp); memo as its context drops it if the
    // memo goes first.
    DebugLog.Follow([memo] { QMetaObject::invokeMethod(memo, [] { ShowUnseenLines(); }, Qt::QueuedConnection); });
    ShowUnseenLines();
}
