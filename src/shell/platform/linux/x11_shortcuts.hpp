#pragma once
// Global shortcuts as passive key grabs on the root window, read on a private Xlib connection whose socket
// the Qt event loop watches. Caps Lock and Num Lock are ignored: every lock combination is grabbed.
#include "core/platform/platform.hpp"

#include <QObject>
#include <functional>
#include <map>
#include <memory>
#include <string>

class QSocketNotifier;

namespace lumetra::shell::linux_backend {

class X11Shortcuts : public QObject, public platform::Shortcuts {
    Q_OBJECT
public:
    X11Shortcuts();
    ~X11Shortcuts() override;

    Result<void> registerShortcut(const std::string& accelerator,
                                  std::function<void(bool pressed)> handler) override;
    void unregisterShortcut(const std::string& accelerator) override;
    bool isRegistered(const std::string& accelerator) const override;

    // Reads every queued X event and delivers presses and releases (the socket notifier calls it too).
    void processEvents();
    // Lets every grab go (true) or takes them again (false), so our own synthetic keys reach the focused
    // application; the server has the change when this returns.
    void pause(bool paused);

private:
    struct Grab {
        std::string accelerator;
        unsigned keycode = 0;
        unsigned modifiers = 0; // X modifier mask
        std::function<void(bool)> handler;
        bool down = false;
    };
    using Key = std::pair<unsigned, unsigned>; // keycode, X modifiers

    std::map<Key, Grab>::iterator find(const std::string& accelerator);
    std::map<Key, Grab>::const_iterator find(const std::string& accelerator) const;
    bool grab(unsigned keycode, unsigned modifiers, bool on);
    void scheduleProcessing();

    void* display_ = nullptr; // Display*
    unsigned numLockMask_ = 0;
    std::unique_ptr<QSocketNotifier> notifier_;
    std::map<Key, Grab> grabs_;
};

} // namespace lumetra::shell::linux_backend
