#pragma once
// A key bound for a while through sway's IPC socket (SWAYSOCK). A Wayland client cannot grab a key, but sway
// takes bindings at run time and reports every binding it runs to a subscriber: the key is bound to `nop`
// with a marker of ours, and the report of that binding is the key's press. Unbound again when released, so
// the key goes back to the focused application.
#include "core/base/result.hpp"

#include <QByteArray>
#include <QLocalSocket>
#include <QObject>
#include <QString>
#include <deque>
#include <functional>
#include <map>
#include <string>

namespace lumetra::shell::wayland_backend {

class SwayKeyBinding : public QObject {
    Q_OBJECT
public:
    // socketPath: sway's IPC socket; empty where the desktop is not sway (nothing can be bound then).
    explicit SwayKeyBinding(QString socketPath);
    ~SwayKeyBinding() override;

    bool available() const { return !socketPath_.isEmpty(); }
    // keys in sway's spelling ("Escape", "Ctrl+Shift+c"); pressed runs on every press until unbind.
    Result<void> bind(const std::string& keys, std::function<void()> pressed);
    void unbind(const std::string& keys);

private:
    Result<void> connectOnce();
    void send(quint32 type, const QByteArray& payload);
    void onReadyRead();
    void onMode(const std::string& mode);
    void onPressed(const std::string& command);
    static std::string marker(const std::string& keys);

    struct Key {
        std::function<void()> pressed;
        bool active = false; // bound in sway (it was in its default mode)
    };

    QString socketPath_;
    QLocalSocket socket_;
    QByteArray buffer_;
    std::map<std::string, Key> bound_;     // by keys
    std::deque<std::string> awaitingMode_; // keys whose binding waits for sway's mode, in request order
};

} // namespace lumetra::shell::wayland_backend
