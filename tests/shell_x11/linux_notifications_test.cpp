// Freedesktop notifications on the session bus: a stand-in server in this process receives them.
#include "core/base/log.hpp"
#include "shell/platform/linux/dbus_notifications.hpp"
#include "x11_support.hpp"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QObject>
#include <QVariantMap>
#include <algorithm>
#include <gtest/gtest.h>

using namespace lumetra;
using namespace lumetra::test::x11;
using lumetra::shell::linux_backend::DBusNotifications;

namespace {

// Answers Notify like a notification daemon and records the calls.
class NotificationServer : public QDBusVirtualObject {
public:
    struct Call {
        QString app, summary, body;
    };
    std::vector<Call> calls;

    // Adds no introspection data, so a caller that introspects the object finds no description of
    // Notify; the call itself is still answered by handleMessage().
    QString introspect(const QString&) const override { return {}; }
    // Returning false tells Qt the message was not handled here, and the caller then gets an error
    // reply instead of an id.
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.member() != QLatin1String("Notify") || message.arguments().size() != 8)
            return false;
        // Notify's arguments come in a fixed order: 0 is the application name, 3 the summary, 4
        // the body. The icon, actions, hints and timeout are not recorded.
        const auto args = message.arguments();
        calls.push_back({args[0].toString(), args[3].toString(), args[4].toString()});
        // The call is recorded before the reply, so the size serves as the notification id: 1 for
        // the first call, 2 for the second. It is never 0, which the protocol does not allow as an
        // id.
        connection.send(message.createReply(QVariant::fromValue(uint(calls.size()))));
        return true;
    }
};

// Every notice is handed back for the popup to show; the log says once that notifications are unavailable.
TEST(LinuxNotifications, WithoutAServerNoticesAreReportedUndeliveredAndLoggedOnce) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    ASSERT_TRUE(bus.isConnected());
    // A real daemon on this bus would accept the notices, and nothing below would hold.
    ASSERT_FALSE(
        bus.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.Notifications")).value());
    std::vector<std::string> logged;
    setLogSink([&](LogLevel, std::string_view, std::string_view message) { logged.emplace_back(message); });
    DBusNotifications notifications;
    std::vector<std::pair<std::string, std::string>> undelivered;
    notifications.onUndelivered(
        [&](const std::string& title, const std::string& body) { undelivered.emplace_back(title, body); });
    int outcomes = 0, failures = 0;
    QObject::connect(&notifications, &DBusNotifications::delivered, [&](bool ok) {
        ++outcomes;
        failures += !ok;
    });
    // Two notices are needed to tell a line logged once from a line logged per notice.
    notifications.notify("Lumetra", "nobody listens");
    notifications.notify("Lumetra", "nor now");
    ASSERT_TRUE(waitUntil([&] { return outcomes == 2; }, 8000));
    setLogSink(nullptr);
    EXPECT_EQ(failures, 2);
    EXPECT_EQ(undelivered, (std::vector<std::pair<std::string, std::string>>{{"Lumetra", "nobody listens"},
                                                                             {"Lumetra", "nor now"}}));
    // Matches part of the line, so the wording around the phrase may change without breaking the
    // count.
    const auto told = std::count_if(logged.begin(), logged.end(), [](const std::string& line) {
        return line.find("notifications are unavailable") != std::string::npos;
    });
    EXPECT_EQ(told, 1);
}

TEST(LinuxNotifications, ReachTheServerWithTheAppNameTitleAndBody) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    NotificationServer server;
    ASSERT_TRUE(bus.registerVirtualObject(QStringLiteral("/org/freedesktop/Notifications"), &server));
    ASSERT_TRUE(bus.registerService(QStringLiteral("org.freedesktop.Notifications")));

    DBusNotifications notifications;
    // Empty until delivered fires, which keeps "no answer yet" apart from an answer of false.
    std::optional<bool> outcome;
    QObject::connect(&notifications, &DBusNotifications::delivered, [&](bool ok) { outcome = ok; });
    notifications.notify("Lumetra", "Switched to Español · B1");
    ASSERT_TRUE(waitUntil([&] { return outcome.has_value(); }));
    EXPECT_TRUE(*outcome);
    ASSERT_EQ(server.calls.size(), 1u);
    EXPECT_EQ(server.calls[0].app, QStringLiteral("Lumetra"));
    EXPECT_EQ(server.calls[0].summary, QStringLiteral("Lumetra"));
    EXPECT_EQ(server.calls[0].body, QStringLiteral("Switched to Español · B1"));

    // The session bus connection is shared by the whole process and outlives this test. The name
    // must go because the other test requires it to be unowned, and the object because server is a
    // local.
    bus.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
    bus.unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
}

} // namespace
