// SPDX-License-Identifier: GPL-2.0-or-later
// TNotificationArea: whether a notification area is there to show the tray
// icon, and which kind. A StatusNotifierItem host counts once
// org.kde.StatusNotifierWatcher on the session bus says a host is registered
// (Qt then offers the icon over D-Bus); an XEmbed tray counts while someone
// owns the X selection _NET_SYSTEM_TRAY_S<screen>. Either may start after the
// program: the bus is watched for the watcher and its hosts, and a tray that
// takes the selection announces itself to the root window (a MANAGER client
// message, which Qt's X connection receives). Main thread only.
#pragma once

#include <QAbstractNativeEventFilter>
#include <QDBusConnection>
#include <QDBusServiceWatcher>
#include <QObject>

#include <functional>

class QDBusError;
class QDBusMessage;
struct _XDisplay;

class TNotificationArea : public QObject, private QAbstractNativeEventFilter {
    Q_OBJECT
public:
    enum class THost {
        Unknown,         // the bus has not answered yet
        Absent,          // nothing to show an icon in, for now
        StatusNotifier,  // a StatusNotifierItem host (preferred: it draws the menu itself)
        XEmbed,          // an X11 tray and no StatusNotifierItem host
    };

    // onChange runs on the main thread whenever Host() may have changed,
    // never from within the constructor.
    explicit TNotificationArea(std::function<void()> onChange);
    ~TNotificationArea() override;

    THost Host() const;
    // Stops watching: the icon, once made, follows its host by itself.
    void Stop();

private Q_SLOTS:
    void AskBus();
    void BusAnswered(const QDBusMessage& reply);
    void BusFailed(const QDBusError& error);

private:
    void WatcherOwnerChanged(const QString& newOwner);
    // Whether someone owns the tray selection now.
    bool XEmbedTray() const;
    // Qt's X events: a tray that has just taken the selection.
    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

    std::function<void()> onChange_;
    QDBusConnection bus_;
    QDBusServiceWatcher watcher_;
    int busQuestions_ = 0;        // questions to the watcher not answered yet
    bool hostOnBus_ = false;
    _XDisplay* display_ = nullptr;  // Qt's X connection, borrowed (Qt closes it); none off X11
    unsigned long selection_ = 0;   // the atom _NET_SYSTEM_TRAY_S<screen>
    unsigned long manager_ = 0;     // the atom MANAGER
    bool stopped_ = false;
};
