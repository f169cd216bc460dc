// SPDX-License-Identifier: GPL-2.0-or-later
#include "ui/TrayIcon.h"

#include "app/ErrorHandler.h"
#include "app/Main.h"
#include "platform/log/DebugLog.h"
#include "ui/Debug.h"

#include <QIcon>
#include <QIconEngine>
#include <QPainter>

#include <memory>

namespace {
// The pictures of the icon with its name in the icon theme: a host given
// the name draws the installed picture at its own size, one that finds no
// such picture takes the pixels.
class TProgramIconEngine : public QIconEngine {
public:
    explicit TProgramIconEngine(QIcon pictures) : pictures_(std::move(pictures)) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override
    {
        pictures_.paint(painter, rect, Qt::AlignCenter, mode, state);
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        return pictures_.pixmap(size, mode, state);
    }
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override
    {
        return pictures_.availableSizes(mode, state);
    }
    QString iconName() override { return QStringLiteral("larkspan"); }
    bool isNull() override { return pictures_.isNull(); }
    QString key() const override { return QStringLiteral("TProgramIconEngine"); }
    // The icon takes ownership of the copy.
    QIconEngine* clone() const override { return std::make_unique<TProgramIconEngine>(pictures_).release(); }

private:
    QIcon pictures_;
};

// resources/icon-sizes.txt, through the build.
constexpr int kIconSizes[] = {LARKSPAN_ICON_SIZES};
}  // namespace

std::span<const int> TTrayIcon::IconSizes() { return kIconSizes; }

TTrayIcon::TTrayIcon(TfrmMain& owner)
    : owner_(owner), area_([this] { ErrorHandler::Guarded([this] { AreaChanged(); })(); })
{
    AreaChanged();
}

TTrayIcon::~TTrayIcon()
{
    if (icon_)
        icon_->hide();
}

bool TTrayIcon::Visible() const
{
    return icon_ && icon_->isVisible();
}

QIcon TTrayIcon::ProgramIcon()
{
    QIcon pictures;
    for (int size : kIconSizes)
        pictures.addFile(QStringLiteral(":/LARKSPAN/larkspan-%1.png").arg(size), QSize(size, size));
    // QIcon takes ownership of its engine.
    return QIcon(std::make_unique<TProgramIconEngine>(std::move(pictures)).release());
}

void TTrayIcon::AreaChanged()
{
    if (icon_)
        return;
    switch (area_.Host()) {
    case TNotificationArea::THost::Unknown:
        return;
    case TNotificationArea::THost::Absent:
        if (!saidNone_)
            DebugLog.Add("No notification area yet: the tray icon appears when one starts");
        saidNone_ = true;
        return;
    case TNotificationArea::THost::StatusNotifier:
    case TNotificationArea::THost::XEmbed:
        break;
    }
    // Qt decides between D-Bus and XEmbed as the icon is made, so it is made
    // only now. From here on it follows its host by itself: it registers
    // again with a watcher that restarts, and docks again in a new tray.
    area_.Stop();
    icon_ = std::make_unique<QSystemTrayIcon>(ProgramIcon());
    icon_->setToolTip(QStringLiteral("Larkspan"));
    // The host opens the menu: a StatusNotifierItem host reads it over
    // dbusmenu, Qt opens it at the cursor in an XEmbed tray on a right click.
    // Nothing is connected to the icon's activation: left and double clicks
    // do nothing.
    icon_->setContextMenu(&owner_.PopupMenu1);
    icon_->show();
}

void TfrmMain::mniDebugClick()
{
    // Shown, or brought to the front when it already is; its log and check
    // boxes stay as they were.
    DebugForm->setWindowState(DebugForm->windowState() & ~Qt::WindowMinimized);
    DebugForm->show();
    DebugForm->raise();
    DebugForm->activateWindow();
}

void TfrmMain::mniExitClick()
{
    // Closing the main window ends the message loop; TfrmMain's destruction
    // then runs the shutdown (app/Main.cpp).
    close();
}
