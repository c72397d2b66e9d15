#pragma once
// Global shortcuts through the desktop's shortcut portal (org.freedesktop.portal.GlobalShortcuts on the
// session bus): the two actions are bound in a portal session, and the portal's Activated / Deactivated
// signals arrive as the hotkey's press and release, as a key grab would deliver them. Without a portal, or
// when it refuses the binding, nothing changes for the pipeline: the compositor binds `lumetra action …`
// instead. The popup's global Escape is never bound here (it would take Escape from every application, and
// some portals ask the user on every binding); the popup's own Escape and close button still work.
#include "shell/platform/wayland/compositor_shortcuts.hpp"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QVariantMap>
#include <functional>
#include <map>
#include <string>

namespace lumetra::shell::wayland_backend {

struct PortalStatus {
    enum class State { Absent, Binding, Bound, Refused };
    State state = State::Absent;
    // Why the portal is not used (Refused): its response code or the D-Bus error.
    std::string reason;
    // What the desktop says triggers each action once bound ("Ctrl+Shift+C"), by action.
    std::map<std::string, std::string> triggers;
};

// "CommandOrControl+Shift+C" in the portal's trigger syntax ("CTRL+SHIFT+c"); empty when it cannot be parsed.
std::string portalTrigger(const std::string& accelerator);

class PortalShortcuts : public QObject, public CompositorShortcuts {
    Q_OBJECT
public:
    // describe(action) gives the text the desktop shows for the action; swaySocket as for
    // CompositorShortcuts.
    PortalShortcuts(QDBusConnection bus, std::function<std::string(const std::string& action)> describe,
                    QString swaySocket = {});
    ~PortalShortcuts() override;

    Result<void> registerActionShortcut(const std::string& action, const std::string& accelerator,
                                        std::function<void(bool pressed)> handler) override;
    void unregisterShortcut(const std::string& accelerator) override;

    PortalStatus status() const { return status_; }

private Q_SLOTS:
    // The portal's signals, whole: their arguments are read and checked here.
    void onActivated(const QDBusMessage& message);
    void onDeactivated(const QDBusMessage& message);
    void onShortcutsChanged(const QDBusMessage& message);
    void onSessionClosed(const QDBusMessage& message);
    void onResponse(const QDBusMessage& message);

private:
    struct Entry {
        std::string action;
        std::function<void(bool)> handler;
        unsigned order = 0; // the latest registration of an action is the one bound
    };
    // The accelerator bound for each action now, by action.
    std::map<std::string, std::string> wanted() const;
    const Entry* current(const std::string& action) const;
    void deliver(const QDBusMessage& message, bool pressed);
    void takeTriggers(const QVariant& shortcuts);
    void scheduleBind();
    void bind();
    void finishBinding();
    void createSession();
    void bindShortcuts();
    void refuse(const std::string& reason);
    void closeSession();
    // Calls METHOD on the portal and hands its Request's Response to `then` (code 2 when the call fails).
    // The handle_token of the last argument names the Request.
    void request(const QString& method, const QList<QVariant>& arguments,
                 std::function<void(uint code, const QVariantMap& results)> then);

    QDBusConnection bus_;
    std::function<std::string(const std::string&)> describe_;
    std::map<std::string, Entry> entries_; // by accelerator
    unsigned order_ = 0;
    bool probed_ = false, present_ = false;
    bool scheduled_ = false, binding_ = false, again_ = false;
    QString session_;
    std::map<std::string, std::string> bound_; // action → accelerator sent in the bound session
    PortalStatus status_;
    std::map<QString, std::function<void(uint, const QVariantMap&)>> pending_; // by request path
};

} // namespace lumetra::shell::wayland_backend
