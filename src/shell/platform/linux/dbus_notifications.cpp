/*
 * Sends each notice as an asynchronous call on the session bus, so notify() does not wait for the
 * server. The reply reaches the watcher's handler later. Failures, a missing bus included, go
 * through undelivered(), which reports the notice for display elsewhere. Either way delivered
 * announces the outcome.
 */
#include "shell/platform/linux/dbus_notifications.hpp"

#include "core/base/log.hpp"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

namespace lumetra::shell::linux_backend {

namespace {
const Logger kLog("notifications");
constexpr int kTimeoutMs = 5000;
} // namespace

void DBusNotifications::notify(const std::string& title, const std::string& body) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        undelivered(title, body, "no session bus");
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    // The order and the exact integer types follow the Notify signature. An id of 0 replaces no
    // earlier notification, and -1 leaves the expiry time to the server.
    call << QString::fromLatin1(kAppName) << uint(0) << QString()
         << QString::fromStdString(title.empty() ? kAppName : title) << QString::fromStdString(body)
         << QStringList() << QVariantMap() << int(-1);
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, kTimeoutMs), this);
    // Title and body are captured by copy, since the caller's strings may be gone when the reply
    // arrives.
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, title, body](QDBusPendingCallWatcher* w) {
                const QDBusPendingReply<uint> reply = *w;
                // Deleted later because the watcher is still emitting its signal here.
                w->deleteLater();
                if (reply.isError()) {
                    undelivered(title, body,
                                "no notification server answered: " + reply.error().message().toStdString());
                    return;
                }
                Q_EMIT delivered(true);
            });
}

void DBusNotifications::undelivered(const std::string& title, const std::string& body,
                                    const std::string& why) {
    // The warning is logged once per object; later notices are still reported below.
    if (!toldUnavailable_) {
        toldUnavailable_ = true;
        kLog.warn("notifications are unavailable (" + why + "); notices go to the popup");
    }
    reportUndelivered(title, body);
    Q_EMIT delivered(false);
}

} // namespace lumetra::shell::linux_backend
