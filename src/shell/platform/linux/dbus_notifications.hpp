#pragma once
// Desktop notifications through the freedesktop Notifications service on the session bus. Without a
// notification server the notification is dropped and logged; nothing fails.
#include "core/platform/platform.hpp"

#include <QObject>

namespace lumetra::shell::linux_backend {

class DBusNotifications : public QObject, public platform::Notifications {
    Q_OBJECT
public:
    // The application name every notification carries.
    static constexpr const char* kAppName = "Lumetra";

    void notify(const std::string& title, const std::string& body) override;

Q_SIGNALS:
    // After the server answered (ok) or the call failed; for tests.
    void delivered(bool ok);
};

} // namespace lumetra::shell::linux_backend
