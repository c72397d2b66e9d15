// Freedesktop notifications on the session bus: a stand-in server in this process receives them.
#include "shell/platform/linux/dbus_notifications.hpp"
#include "x11_support.hpp"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QObject>
#include <QVariantMap>
#include <gtest/gtest.h>

using namespace lumetra;
using namespace lumetra::test::x11;
using lumetra::shell::linux_backend::DBusNotifications;

namespace {

// Answers Notify like a notification daemon and records the calls.
class NotificationServer : public QDBusVirtualObject {
public:
    // Of Notify's eight arguments only these three are kept: 0 is the application name, 3 the
    // summary and 4 the body.
    struct Call {
        QString app, summary, body;
    };
    std::vector<Call> calls;

    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        // Answering false leaves a message unhandled, so QtDBus replies with an error itself. The
        // size check also guarantees that indexes 0, 3 and 4 exist below.
        if (message.member() != QLatin1String("Notify") || message.arguments().size() != 8)
            return false;
        const auto args = message.arguments();
        calls.push_back({args[0].toString(), args[3].toString(), args[4].toString()});
        // The id is the count after the push, so the first call gets 1; the protocol reserves 0.
        // The cast matters because Notify returns an unsigned 32-bit integer.
        connection.send(message.createReply(QVariant::fromValue(uint(calls.size()))));
        return true;
    }
};

TEST(LinuxNotifications, WithoutAServerTheNotificationIsDroppedQuietly) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    ASSERT_TRUE(bus.isConnected());
    // Precondition of the test: a real daemon on this bus would accept the notification and turn
    // the expected failure into a success.
    ASSERT_FALSE(
        bus.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.Notifications")).value());
    DBusNotifications notifications;
    // Empty means no signal yet, which keeps a missing answer apart from a reported failure.
    std::optional<bool> outcome;
    QObject::connect(&notifications, &DBusNotifications::delivered, [&](bool ok) { outcome = ok; });
    notifications.notify("Lumetra", "nobody listens");
    ASSERT_TRUE(waitUntil([&] { return outcome.has_value(); }, 8000));
    EXPECT_FALSE(*outcome);
}

TEST(LinuxNotifications, ReachTheServerWithTheAppNameTitleAndBody) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    NotificationServer server;
    // The object goes up before the name, so whoever sees the service can already reach its path.
    ASSERT_TRUE(bus.registerVirtualObject(QStringLiteral("/org/freedesktop/Notifications"), &server));
    ASSERT_TRUE(bus.registerService(QStringLiteral("org.freedesktop.Notifications")));

    DBusNotifications notifications;
    std::optional<bool> outcome;
    QObject::connect(&notifications, &DBusNotifications::delivered, [&](bool ok) { outcome = ok; });
    notifications.notify("Lumetra", "Switched to Español · B1");
    ASSERT_TRUE(waitUntil([&] { return outcome.has_value(); }));
    EXPECT_TRUE(*outcome);
    ASSERT_EQ(server.calls.size(), 1u);
    EXPECT_EQ(server.calls[0].app, QStringLiteral("Lumetra"));
    EXPECT_EQ(server.calls[0].summary, QStringLiteral("Lumetra"));
    EXPECT_EQ(server.calls[0].body, QStringLiteral("Switched to Español · B1"));

    // Giving the name back restores the serverless bus that the test above requires, whichever of
    // them runs first.
    bus.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
    bus.unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
}

} // namespace
