#include "ui/TrayIcon.h"

#include "app/ErrorHandler.h"
#include "app/Main.h"
#include "ui/Debug.h"

#include <QCursor>
#include <QIcon>

TTrayIcon::TTrayIcon(TfrmMain& owner) : owner_(owner)
{
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        return;
    icon_ = std::make_unique<QSystemTrayIcon>(ProgramIcon());
    icon_->setToolTip(QStringLiteral("Larkspan"));
    // No context menu is set: Qt would open it on its own terms; the menu is
    // opened here for the right button alone, so left and double clicks do
    // nothing.
    connect(icon_.get(), &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                ErrorHandler::Guarded([this, reason] { Activated(reason); })();
            });
    icon_->show();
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
    QIcon icon;
    icon.addFile(QStringLiteral(":/LARKSPAN/larkspan-16.png"), QSize(16, 16));
    icon.addFile(QStringLiteral(":/LARKSPAN/larkspan-32.png"), QSize(32, 32));
    return icon;
}

void TTrayIcon::Activated(QSystemTrayIcon::ActivationReason reason)
{
    if (reason != QSystemTrayIcon::Context)
        return;
    // Top-left corner at the cursor; the menu runs without blocking, so the
    // hand-over and the idle timer go on while it is open.
    owner_.PopupMenu1.popup(QCursor::pos());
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
