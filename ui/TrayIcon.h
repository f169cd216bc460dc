// The notification-area icon: added as the last step of start-up, removed at
// shutdown. Only a right-click does something: it opens the main window's
// PopupMenu1 at the cursor. Without a tray host there is no icon and the
// program runs on; the icon is never added later.
#pragma once

#include <QObject>
#include <QSystemTrayIcon>

#include <memory>

class QIcon;
class TfrmMain;

class TTrayIcon : public QObject {
    Q_OBJECT
public:
    explicit TTrayIcon(TfrmMain& owner);
    ~TTrayIcon() override;

    // Whether the icon is shown (false without a tray host).
    bool Visible() const;

    // The icon "LARKSPAN", 16x16 and 32x32.
    static QIcon ProgramIcon();

private:
    void Activated(QSystemTrayIcon::ActivationReason reason);

    TfrmMain& owner_;
    std::unique_ptr<QSystemTrayIcon> icon_;  // none without a tray host
};
