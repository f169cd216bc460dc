// SPDX-License-Identifier: GPL-2.0-or-later
#include "ui/NotificationArea.h"

#include <QDBusError>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QTimer>
#include <X11/Xlib.h>
#include <xcb/xcb.h>

#include <string>

namespace {
const QString kWatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kWatcherPath = QStringLiteral("/StatusNotifierWatcher");
// A watcher that does not answer within this counts as none (until it
// next changes owner or registers a host).
constexpr int kBusAnswerMs = 5000;

// Where no host could draw: the program selected the offscreen platform
// itself for want of a display (app/main.cpp).
bool OnScreen()
{
    const QString platform = QGuiApplication::platformName();
    return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}
}  // namespace

TNotificationArea::TNotificationArea(std::function<void()> onChange)
    : onChange_(std::move(onChange)),
      // Off screen the bus is not even connected to: no host could show an icon.
      bus_(OnScreen() ? QDBusConnection::sessionBus() : QDBusConnection(QString())),
      watcher_(kWatcherService, bus_, QDBusServiceWatcher::WatchForOwnerChange)
{
    if (!OnScreen())
        return;
    if (bus_.isConnected()) {
        connect(&watcher_, &QDBusServiceWatcher::serviceOwnerChanged, this,
                [this](const QString&, const QString&, const QString& newOwner) { WatcherOwnerChanged(newOwner); });
        // A watcher that comes up before its host says so when the host registers.
        bus_.connect(kWatcherService, kWatcherPath, kWatcherService, QStringLiteral("StatusNotifierHostRegistered"),
                     this, SLOT(AskBus()));
        AskBus();
    }
    if (auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>()) {
        display_ = x11->display();
        const std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(display_));
        selection_ = XInternAtom(display_, name.c_str(), False);
        manager_ = XInternAtom(display_, "MANAGER", False);
        qGuiApp->installNativeEventFilter(this);
    }
}

// QAbstractNativeEventFilter's destructor takes the filter out of the application.
TNotificationArea::~TNotificationArea() = default;

TNotificationArea::THost TNotificationArea::Host() const
{
    if (hostOnBus_)
        return THost::StatusNotifier;
    // Qt asks the bus once for the process whether a host is there and keeps
    // the answer: an XEmbed icon made before the bus has answered could never
    // move to a host there.
    if (busQuestions_ > 0)
        return THost::Unknown;
    return XEmbedTray() ? THost::XEmbed : THost::Absent;
}

void TNotificationArea::Stop()
{
    stopped_ = true;
    if (display_)
        qGuiApp->removeNativeEventFilter(this);
    watcher_.disconnect(this);
    bus_.disconnect(kWatcherService, kWatcherPath, kWatcherService, QStringLiteral("StatusNotifierHostRegistered"),
                    this, SLOT(AskBus()));
}

void TNotificationArea::AskBus()
{
    QDBusMessage get = QDBusMessage::createMethodCall(kWatcherService, kWatcherPath,
                                                      QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get << kWatcherService << QStringLiteral("IsStatusNotifierHostRegistered");
    if (bus_.callWithCallback(get, this, SLOT(BusAnswered(QDBusMessage)), SLOT(BusFailed(QDBusError)), kBusAnswerMs))
        ++busQuestions_;
}

void TNotificationArea::BusAnswered(const QDBusMessage& reply)
{
    --busQuestions_;
    const QList<QVariant> arguments = reply.arguments();
    hostOnBus_ = !arguments.isEmpty() && arguments[0].value<QDBusVariant>().variant().toBool();
    if (!stopped_)
        onChange_();
}

void TNotificationArea::BusFailed(const QDBusError&)
{
    // No watcher (ServiceUnknown), or one that does not answer: none for now.
    --busQuestions_;
    if (!stopped_)
        onChange_();
}

void TNotificationArea::WatcherOwnerChanged(const QString& newOwner)
{
    if (newOwner.isEmpty()) {
        hostOnBus_ = false;
        onChange_();
        return;
    }
    AskBus();
}

bool TNotificationArea::XEmbedTray() const
{
    // Asked whenever the host is, so a tray that went away before the bus
    // answered is not taken for one.
    return display_ && XGetSelectionOwner(display_, selection_) != None;
}

bool TNotificationArea::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*)
{
    if (eventType != "xcb_generic_event_t")
        return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE)
        return false;
    const auto* client = static_cast<const xcb_client_message_event_t*>(message);
    if (client->format == 32 && client->type == manager_ && client->data.data32[1] == selection_)
        // Outside Qt's event dispatch: the icon may be made in onChange_.
        QTimer::singleShot(0, this, [this] {
            if (!stopped_)
                onChange_();
        });
    return false;  // Qt's own tray tracking sees it too
}
