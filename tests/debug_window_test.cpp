// SPDX-License-Identifier: GPL-2.0-or-later
// The debug window: its controls, the log in Memo1, and closing only hiding.
#include "platform/log/DebugLog.h"
#include "tests/support/MainFixture.h"
#include "tests/support/TestKind.h"
#include "tests/support/Waiting.h"
#include "ui/Debug.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QTextBlock>
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

using namespace larkspan::test;

// Drives the debug window of a MainFixture: its layout, how lines added to the DebugLog reach
// Memo1, and what survives closing. The memo is filled while events are processed, so a test adds
// its lines, runs the event loop until the last one shows, and only then reads the text. The log
// outlives a single test, so checks on content count back from the memo's end or from a mark.
TEST_KIND(DebugWindow, unit);
TEST(DebugWindow, HasItsControlsWhereTheyBelong)
{
    MainFixture f;
    TfrmDebug& w = *f->DebugForm;
    EXPECT_EQ(w.windowTitle(), "Debug");
    EXPECT_FALSE(w.isVisible());
    EXPECT_EQ(w.chkROT.text(), "ROT (Show graph for  GraphEdit)");
    EXPECT_EQ(w.chkROT.pos(), QPoint(8, 8));
    EXPECT_GE(w.chkROT.width(), std::max(185, w.chkROT.sizeHint().width()));  // the caption is never cut short
    EXPECT_EQ(w.chkROT.height(), 17);
    EXPECT_EQ(w.CheckBox1.text(), "Show debug info");
    EXPECT_EQ(w.CheckBox1.pos(), QPoint(8, 24));
    EXPECT_GE(w.CheckBox1.width(), std::max(137, w.CheckBox1.sizeHint().width()));
    EXPECT_FALSE(w.chkROT.isChecked());
    EXPECT_FALSE(w.CheckBox1.isChecked());
    EXPECT_EQ(w.size(), QSize(321, 255));
    EXPECT_EQ(w.Memo1.geometry(), QRect(8, 48, 301, 199));
    // Memo1 is anchored on all sides: it keeps its margins as the window grows.
    w.show();
    // The window grows by 200 by 100 from 321 by 255, so the memo goes from 301 by 199 to 501 by
    // 299 with its corner still at (8, 48).
    w.resize(521, 355);
    EXPECT_EQ(w.Memo1.geometry(), QRect(8, 48, 501, 299));
    // The tab key goes Memo1, CheckBox1, chkROT.
    const auto nextTabStop = [](QWidget* from) {
        QWidget* next = from->nextInFocusChain();
        // The focus chain is a ring that also holds widgets Tab passes over, so these are skipped;
        // the loop ends because some widget in the ring takes Tab.
        while (!(next->focusPolicy() & Qt::TabFocus))
            next = next->nextInFocusChain();
        return next;
    };
    EXPECT_EQ(nextTabStop(&w.Memo1), &w.CheckBox1);
    EXPECT_EQ(nextTabStop(&w.CheckBox1), &w.chkROT);
}

TEST(DebugWindow, ShowsEveryLineAndSplitsCrLf)
{
    MainFixture f;
    TfrmDebug& w = *f->DebugForm;
    // Add is called off the GUI thread here. Joining before the next Add fixes the order of the
    // lines.
    std::thread other([] { DebugLog.Add("from another thread"); });
    other.join();
    DebugLog.Add("tuner failed: \r\nthe reason");
    DebugLog.Add("");
    // The text ends in a line break only once the empty line has arrived, so this waits for all
    // three additions.
    ASSERT_TRUE(ProcessEventsUntil([&] { return w.Memo1.toPlainText().endsWith("the reason\n"); },
                                   std::chrono::seconds(5)));
    const QStringList lines = w.Memo1.toPlainText().split('\n');
    ASSERT_GE(lines.size(), 4);
    EXPECT_EQ(lines[lines.size() - 4], "from another thread");
    EXPECT_EQ(lines[lines.size() - 3], "tuner failed: ");
    EXPECT_EQ(lines[lines.size() - 2], "the reason");
    EXPECT_EQ(lines[lines.size() - 1], "");
}

TEST(DebugWindow, ShowsALongLineCutAndManyLinesInTurnsTheLogKeepsThemWhole)
{
    MainFixture f;
    TfrmDebug& w = *f->DebugForm;
    // Taken before the first Add, so LinesSince(mark) gives exactly the long line and the 200
    // short ones.
    const std::uint64_t mark = DebugLog.Count();
    std::string longLine = "long ";
    longLine.resize(64 * 1024, 'x');
    DebugLog.Add(longLine);
    // More than one turn's batch: they still all arrive, in order.
    for (int n = 0; n < 200; ++n)
        DebugLog.Add("line " + std::to_string(n) + std::string(500, '.'));
    ASSERT_TRUE(ProcessEventsUntil([&] { return w.Memo1.document()->lastBlock().text().startsWith("line 199."); },
                                   std::chrono::seconds(20)));
    const std::vector<std::string> logged = DebugLog.LinesSince(mark);
    ASSERT_EQ(logged.size(), 201u);
    EXPECT_EQ(logged[0], longLine);

    QTextBlock block = w.Memo1.document()->lastBlock();
    for (int n = 199; n >= 0; --n, block = block.previous())
        ASSERT_TRUE(block.text().startsWith(QString::fromStdString("line " + std::to_string(n) + "."))) << n;
    const QString shown = block.text();
    EXPECT_TRUE(shown.startsWith("long xxx"));
    // The memo shows the start of the 65536-character line, then a space and an ellipsis.
    EXPECT_TRUE(shown.endsWith(QString::fromUtf8(" \xE2\x80\xA6")));
    EXPECT_LE(shown.size(), 1100);
}

TEST(DebugWindow, ClosingOnlyHidesAndKeepsLogAndSwitches)
{
    MainFixture f;
    TfrmDebug& w = *f->DebugForm;
    f->mniDebugClick();
    EXPECT_TRUE(w.isVisible());
    f.SetVerbose(true);
    DebugLog.Add("kept");
    ASSERT_TRUE(ProcessEventsUntil([&] { return w.Memo1.toPlainText().endsWith("kept"); }, std::chrono::seconds(20)));
    // Read after "kept" has arrived, so the comparison after reopening is with a settled text.
    const QString text = w.Memo1.toPlainText();
    w.close();
    EXPECT_FALSE(w.isVisible());
    f->mniDebugClick();
    EXPECT_TRUE(w.isVisible());
    EXPECT_EQ(w.Memo1.toPlainText(), text);
    EXPECT_TRUE(w.CheckBox1.isChecked());
    EXPECT_TRUE(w.ShowDebugInfo());
}
