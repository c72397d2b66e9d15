/*
 * Sends a desktop notification as an asynchronous D-Bus call and reports the outcome through
 * delivered(). The caller is not blocked while the server answers; failures end in a log line and
 * delivered(false).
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
        kLog.warn("no session bus; notification dropped: " + title);
        // Emitted before notify() returns, so a listener must be connected beforehand.
        Q_EMIT delivered(false);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    // The id 0 replaces no earlier notification, and the timeout -1 leaves the display time to the
    // server.
    call << QString::fromLatin1(kAppName) << uint(0) << QString()
         << QString::fromStdString(title.empty() ? kAppName : title) << QString::fromStdString(body)
         << QStringList() << QVariantMap() << int(-1);
    // Parented to this object, so a pending watcher goes away with it.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, kTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        const QDBusPendingReply<uint> reply = *w;
        // Deletion is deferred because the watcher is still emitting its own signal.
        w->deleteLater();
        if (reply.isError()) {
            kLog.warn("no notification server answered: " + reply.error().message().toStdString());
            Q_EMIT delivered(false);
            return;
        }
        Q_EMIT delivered(true);
    });
}

} // namespace lumetra::shell::linux_backend
