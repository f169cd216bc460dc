#include "ui/NotificationArea.h"

#include <QDBusError>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QGuiApplication>
#include <X11/Xlib.h>

#include <chrono>
#include <string>

namespace {
const QString kWatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kWatcherPath = QStringLiteral("/StatusNotifierWatcher");
// A watcher that does not answer within this counts as none (until it
// next changes owner or registers a host).
constexpr int kBusAnswerMs = 5000;
constexpr auto kSelectionPoll = std::chrono::seconds(1);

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
        xembedTray_ = XGetSelectionOwner(display_, selection_) != None;
        connect(&selectionPoll_, &QTimer::timeout, this, [this] { LookAtSelection(); });
        selectionPoll_.start(kSelectionPoll);
    }
}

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
    return xembedTray_ ? THost::XEmbed : THost::Absent;
}

void TNotificationArea::Stop()
{
    stopped_ = true;
    selectionPoll_.stop();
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

void TNotificationArea::LookAtSelection()
{
    const bool owned = XGetSelectionOwner(display_, selection_) != None;
    if (owned == xembedTray_)
        return;
    xembedTray_ = owned;
    onChange_();
}
