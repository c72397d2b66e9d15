#pragma once
// Which display server the desktop session runs, decided once at start-up from the environment the session
// gives its applications, and which desktop it is (for the hotkey bindings it needs).
#include <QProcessEnvironment>
#include <string>

namespace lumetra::shell::wayland_backend {

enum class SessionType { X11, Wayland };
enum class Desktop { Other, Sway, I3, Hyprland, Gnome, Kde };

struct Session {
    SessionType type = SessionType::X11;
    Desktop desktop = Desktop::Other;
    // XWayland (or the X server) is reachable: DISPLAY is named.
    bool xDisplay = false;
    // The facts it was decided from, for the log.
    std::string waylandDisplay;
    std::string sessionType;
    std::string currentDesktop;
};

Session detectSession(const QProcessEnvironment& environment);
// Whether the X server named by this process's DISPLAY (XWayland on a Wayland session) accepts a connection:
// a DISPLAY left over from elsewhere names nothing usable.
bool xDisplayReachable();
std::string sessionTypeName(SessionType type); // "x11", "wayland"
std::string desktopName(Desktop desktop);      // "sway", "gnome", … "other"
// One log line: what was chosen and why.
std::string describeSession(const Session& session);

} // namespace lumetra::shell::wayland_backend

namespace lumetra::shell::wayland_backend {

// The view host's environment on this session. Qt 6.4 cannot place a Wayland window that never takes focus
// at the top-right, so where XWayland exists the windows (and today's panel code) run on it.
QProcessEnvironment viewHostEnvironment(const Session& session, QProcessEnvironment environment);

} // namespace lumetra::shell::wayland_backend

namespace lumetra::shell::wayland_backend {

// True when this process's Qt runs on XWayland inside a Wayland session.
bool runningOnXWayland();

} // namespace lumetra::shell::wayland_backend
