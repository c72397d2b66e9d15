#pragma once
// Desktop notifications through the freedesktop Notifications service on the session bus. Without a
// notification server (or when the call fails) the notice is reported undelivered, for the popup to show,
// and the log says once that notifications are unavailable.
#include "core/platform/platform.hpp"

#include <QObject>

namespace lumetra::shell::linux_backend {

class DBusNotifications : public QObject, public platform::Notifications {
    Q_OBJECT
public:
    // The application name every notification carries.
    static constexpr const char* kAppName = "Lumetra";

    void notify(const std::string& title, const std::string& body) override;

private:
    void undelivered(const std::string& title, const std::string& body, const std::string& why);

    bool toldUnavailable_ = false;

Q_SIGNALS:
    // After the server answered (ok) or the call failed; for tests.
    void delivered(bool ok);
};

} // namespace lumetra::shell::linux_backend
