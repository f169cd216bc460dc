// SPDX-License-Identifier: GPL-2.0-or-later
// The notification-area icon: added as the last step of start-up, removed at
// shutdown. Its menu is the main window's PopupMenu1, given to the icon, so
// that a StatusNotifierItem host (the panels of Xfce, KDE Plasma, GNOME's
// AppIndicator extension, waybar) reads it over dbusmenu and draws it, and an
// XEmbed tray opens it at the cursor on a right click. Left and double
// clicks do nothing here. Without a notification area the program runs on,
// says so once in the log, and shows the icon when one appears.
#pragma once

#include "ui/NotificationArea.h"

#include <QObject>
#include <QSystemTrayIcon>

#include <memory>
#include <span>

class QIcon;
class TfrmMain;

class TTrayIcon : public QObject {
    Q_OBJECT
public:
    explicit TTrayIcon(TfrmMain& owner);
    ~TTrayIcon() override;

    // Whether the icon is shown (false while there is no notification area).
    bool Visible() const;

    // The icon "LARKSPAN": its pictures at each of IconSizes, and its name in
    // the icon theme, "larkspan", for hosts that draw the installed one.
    static QIcon ProgramIcon();
    // The sizes of its pictures in pixels (resources/icon-sizes.txt).
    static std::span<const int> IconSizes();

private:
    // Makes the icon once a notification area is known.
    void AreaChanged();

    TfrmMain& owner_;
    std::unique_ptr<QSystemTrayIcon> icon_;  // none while there is no notification area
    bool saidNone_ = false;
    TNotificationArea area_;
};
