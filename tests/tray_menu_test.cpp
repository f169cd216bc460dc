// SPDX-License-Identifier: GPL-2.0-or-later
// The tray menu in process: the icon picture, the two items and what they do.
// The icon itself on a real desktop is in desktop_test.cpp.
#include "platform/log/DebugLog.h"
#include "tests/support/MainFixture.h"
#include "tests/support/TestKind.h"
#include "ui/Debug.h"
#include "ui/TrayIcon.h"

#include <QAction>
#include <QIcon>
#include <QSystemTrayIcon>
#include <gtest/gtest.h>

using namespace larkspan::test;

TEST_KIND(TrayMenu, unit);
TEST(TrayMenu, IconHasEverySizeAndItsThemeName)
{
    const QIcon icon = TTrayIcon::ProgramIcon();
    ASSERT_FALSE(icon.isNull());
    // Hosts that look the icon up in the theme find the installed one by name.
    EXPECT_EQ(icon.name(), QStringLiteral("larkspan"));
    ASSERT_FALSE(TTrayIcon::IconSizes().empty());
    for (int size : TTrayIcon::IconSizes()) {
        const QSize actual = icon.pixmap(QSize(size, size)).size();
        EXPECT_EQ(actual, QSize(size, size)) << size;
        EXPECT_TRUE(icon.availableSizes().contains(QSize(size, size))) << size;
    }
    // The copies Qt makes of it keep both.
    const QIcon copy = icon;
    EXPECT_EQ(copy.name(), QStringLiteral("larkspan"));
    EXPECT_EQ(copy.availableSizes().size(), static_cast<qsizetype>(TTrayIcon::IconSizes().size()));
}

TEST(TrayMenu, DebugAboveExitAndNothingElse)
{
    MainFixture f;
    const auto actions = f->PopupMenu1.actions();
    // The count must be fatal: the next two lines index the list, and a third item would otherwise
    // go unnoticed.
    ASSERT_EQ(actions.size(), 2);
    EXPECT_EQ(actions[0], f->mniDebug);
    EXPECT_EQ(actions[1], f->mniExit);
    EXPECT_EQ(f->mniDebug->text(), QStringLiteral("Debug"));
    EXPECT_EQ(f->mniExit->text(), QStringLiteral("Exit"));
    for (QAction* a : actions) {
        EXPECT_FALSE(a->isSeparator());
        EXPECT_TRUE(a->shortcut().isEmpty());
        EXPECT_TRUE(a->icon().isNull());
        EXPECT_TRUE(a->isEnabled());
    }
    EXPECT_EQ(f->PopupMenu1.defaultAction(), nullptr);
}

TEST(TrayMenu, WithoutTrayHostTheProgramRunsOnAndSaysSoOnce)
{
    ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());  // offscreen
    const LogMark log;
    MainFixture f;
    EXPECT_TRUE(f->IdTCPServer1.Active());
    EXPECT_FALSE(f->isVisible());
    ProcessEventsUntil([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_EQ(log.NewLines(kNoNotificationAreaLine), std::vector<std::string>{kNoNotificationAreaLine});
}

TEST(TrayMenu, DebugShowsTheWindowAgainWithItsLogAndBoxes)
{
    MainFixture f;
    // Logged while the window is still hidden, so the line can only be found later if hidden time
    // is covered too.
    DebugLog.Add("before the window was shown");
    ASSERT_FALSE(f->DebugForm->isVisible());
    f->mniDebug->trigger();
    EXPECT_TRUE(f->DebugForm->isVisible());
    // The ticked box is a marker: if it is still ticked after close and reopen, the window kept
    // its state.
    f->DebugForm->CheckBox1.setChecked(true);
    f->DebugForm->close();
    EXPECT_FALSE(f->DebugForm->isVisible());
    f->mniDebug->trigger();
    f->mniDebug->trigger();  // already visible: only comes to the front
    EXPECT_TRUE(f->DebugForm->isVisible());
    EXPECT_TRUE(f->DebugForm->CheckBox1.isChecked());
    // The text may arrive in the memo after trigger() returns, so events are run until it does,
    // for at most ten seconds.
    ASSERT_TRUE(ProcessEventsUntil(
        [&] { return f->DebugForm->Memo1.toPlainText().contains(QStringLiteral("before the window was shown")); },
        std::chrono::seconds(10)));
}
