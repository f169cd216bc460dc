// The notification-area icon: added as the last step of start-up, removed at
// shutdown. Its right-click opens the main window's PopupMenu1 at the cursor.
#pragma once

#include <QObject>

#include <memory>

class QSystemTrayIcon;
class TfrmMain;

class TTrayIcon : public QObject {
    Q_OBJECT
public:
    explicit TTrayIcon(TfrmMain& owner);
    ~TTrayIcon() override;

private:
    TfrmMain& owner_;
    std::unique_ptr<QSystemTrayIcon> icon_;  // none without a tray host
};
