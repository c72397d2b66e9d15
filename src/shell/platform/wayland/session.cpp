/*
 * Works out from environment variables which display server and desktop the session runs, and
 * turns the answer into log text and settings for the view host. detectSession() fills a plain
 * Session once; describeSession() and viewHostEnvironment() then work from that value and do not
 * look at the process environment again. xDisplayReachable() and runningOnXWayland() take no
 * Session: they test the live process instead.
 */
#include "shell/platform/wayland/session.hpp"

#include "shell/platform/linux/x11_connection.hpp"

#include <QStringList>
#include <xcb/xcb.h>

namespace lumetra::shell::wayland_backend {

namespace {

// The first match wins, and a compositor's own variable counts as much as its name in the list.
// "ubuntu:GNOME" becomes "ubuntu" and "gnome", so it gives Gnome.
Desktop desktopOf(const QProcessEnvironment& env) {
    // XDG_CURRENT_DESKTOP is a colon-separated list ("ubuntu:GNOME"); compositors also leave their own
    // socket variables.
    const QStringList names = env.value(QStringLiteral("XDG_CURRENT_DESKTOP")).toLower().split(':');
    if (env.contains(QStringLiteral("HYPRLAND_INSTANCE_SIGNATURE")) ||
        names.contains(QStringLiteral("hyprland")))
        return Desktop::Hyprland;
    // Stays ahead of the i3 test: Sway sets I3SOCK too, for i3 clients, and would otherwise be
    // taken for i3.
    if (env.contains(QStringLiteral("SWAYSOCK")) || names.contains(QStringLiteral("sway")))
        return Desktop::Sway;
    if (env.contains(QStringLiteral("I3SOCK")) || names.contains(QStringLiteral("i3")))
        return Desktop::I3;
    if (names.contains(QStringLiteral("gnome")))
        return Desktop::Gnome;
    if (names.contains(QStringLiteral("kde")))
        return Desktop::Kde;
    return Desktop::Other;
}

} // namespace

Session detectSession(const QProcessEnvironment& env) {
    Session s;
    s.waylandDisplay = env.value(QStringLiteral("WAYLAND_DISPLAY")).toStdString();
    s.sessionType = env.value(QStringLiteral("XDG_SESSION_TYPE")).toLower().toStdString();
    s.currentDesktop = env.value(QStringLiteral("XDG_CURRENT_DESKTOP")).toStdString();
    s.xDisplay = !env.value(QStringLiteral("DISPLAY")).isEmpty();
    // A named Wayland display wins: a session started from a text console says "tty" although its
    // applications run on Wayland.
    if (!s.waylandDisplay.empty() || s.sessionType == "wayland")
        s.type = SessionType::Wayland;
    s.desktop = desktopOf(env);
    return s;
}

// xcb_connect() returns an object even when it fails, so the error is asked for separately and the
// object is released on both outcomes.
bool xDisplayReachable() {
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    const bool ok = xcb_connection_has_error(connection) == 0;
    xcb_disconnect(connection);
    return ok;
}

std::string sessionTypeName(SessionType type) {
    return type == SessionType::Wayland ? "wayland" : "x11";
}

std::string desktopName(Desktop desktop) {
    switch (desktop) {
    case Desktop::Sway:
        return "sway";
    case Desktop::I3:
        return "i3";
    case Desktop::Hyprland:
        return "hyprland";
    case Desktop::Gnome:
        return "gnome";
    case Desktop::Kde:
        return "kde";
    case Desktop::Other:
        break;
    }
    return "other";
}

// For example "session: wayland (WAYLAND_DISPLAY=wayland-1, XDG_SESSION_TYPE=tty, desktop sway,
// XWayland available)". The XWayland part is left out on X11.
std::string describeSession(const Session& s) {
    auto shown = [](const std::string& v) { return v.empty() ? std::string("unset") : v; };
    return "session: " + sessionTypeName(s.type) + " (WAYLAND_DISPLAY=" + shown(s.waylandDisplay) +
           ", XDG_SESSION_TYPE=" + shown(s.sessionType) + ", desktop " + desktopName(s.desktop) +
           (s.type == SessionType::Wayland
                ? std::string(", XWayland ") + (s.xDisplay ? "available" : "absent")
                : std::string()) +
           ")";
}

} // namespace lumetra::shell::wayland_backend

namespace lumetra::shell::wayland_backend {

// Works on its own copy: the caller's environment stays as it was, and an X11 session or one
// without DISPLAY gets it back unchanged.
QProcessEnvironment viewHostEnvironment(const Session& session, QProcessEnvironment environment) {
    if (session.type == SessionType::Wayland && session.xDisplay)
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    return environment;
}

} // namespace lumetra::shell::wayland_backend

namespace lumetra::shell::wayland_backend {

bool runningOnXWayland() {
    return linux_backend::qtOnX11() && !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

} // namespace lumetra::shell::wayland_backend
