#pragma once
// What the core needs from the desktop. The Linux/X11 backend (shell) and the in-memory fake implement it;
// a macOS backend would implement the same interfaces.
#include "core/base/result.hpp"

#include <QCoroTask>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace lumetra::platform {

enum class WindowLabel { Main, Logs, Popup };
std::string windowLabelName(WindowLabel label);
std::optional<WindowLabel> windowLabelFromName(std::string_view name);

// The web windows (main, logs; the popup is a PopupPanel). Showing one creates its page on demand.
class Windows {
public:
    virtual ~Windows() = default;
    virtual void show(WindowLabel label) = 0;
    virtual void hide(WindowLabel label) = 0;
    virtual void focus(WindowLabel label) = 0;
    virtual bool isVisible(WindowLabel label) const = 0;
    // Makes sure the page of a hidden window exists.
    virtual void preload(WindowLabel label) = 0;
};

enum class TrayImage { Mark, Hourglass, Check, Cross };

struct TrayMenuEntry {
    std::string id; // empty for a separator
    std::string text;
    bool separator() const { return id.empty(); }
};

// Renders the tray; the state machine lives in the core.
class TrayView {
public:
    virtual ~TrayView() = default;
    virtual bool exists() const = 0;
    virtual void setImage(TrayImage image) = 0;
    virtual void setTooltip(const std::string& text) = 0;
    virtual void setMenu(const std::vector<TrayMenuEntry>& entries) = 0;
    virtual void setItemText(const std::string& id, const std::string& text) = 0;
    // Called with the item id of every menu choice.
    std::function<void(const std::string& id)> onChoice;
};

// Secrets (the own API key). read: nullopt when no item exists; errors carry the platform's text.
class KeyStore {
public:
    virtual ~KeyStore() = default;
    virtual QCoro::Task<Result<std::optional<std::string>>> read(const std::string& service,
                                                                 const std::string& account) = 0;
    virtual QCoro::Task<Result<void>> write(const std::string& service, const std::string& account,
                                            const std::string& secret) = 0;
};

struct ClipboardSnapshot {
    int items = 0;
    int64_t changeCount = 0;
};

// The system clipboard with one saved snapshot, as the hotkey flows use it.
class Clipboard {
public:
    virtual ~Clipboard() = default;
    virtual ClipboardSnapshot save() = 0;
    // "restored" when a snapshot was put back, "empty" when there was none; an error text otherwise.
    virtual Result<std::string> restore() = 0;
    virtual int64_t changeCount() const = 0;
    // Replacement text, marked transient so clipboard managers skip it.
    virtual Result<void> writeTransient(const std::string& text) = 0;
    virtual std::optional<std::string> readText() const = 0;
    virtual void writeText(const std::string& text) = 0;
    // How often other applications have fetched the content of our transient text so far (not its list of
    // formats): a paste has been taken once this grows.
    virtual int transientReads() const = 0;
    // At exit: the content we own on the clipboard (the user's, given back after a flow, or a copy they asked
    // for) stays available once the process has ended, where the platform's clipboard dies with its owner.
    virtual void keepAfterExit() {}
};

// Ends as soon as done() holds, looked at every millisecond on the event loop (everything else keeps running
// meanwhile), or once timeoutMs have passed; answers whether done() held. The waits of the keyboard and
// clipboard steps are bounds of this kind: they end on what they wait for.
QCoro::Task<bool> waitUntil(std::function<bool()> done, int timeoutMs);

// After a copy keystroke: true as soon as the clipboard has changed hands since the count `since`, false
// when it has not within timeoutMs (nothing was selected).
QCoro::Task<bool> clipboardChangedSince(const Clipboard& clipboard, int64_t since, int timeoutMs);

// After a paste keystroke: true once the target has fetched our transient text (more reads than `reads`) and
// then asked for nothing more for quietMs (some ask for the formats first and the text a little later);
// false when timeoutMs came first (the target fetched nothing, or is still fetching).
QCoro::Task<bool> transientTextFetched(const Clipboard& clipboard, int reads, int quietMs, int timeoutMs);

// Synthetic keystrokes into the focused application. Where the user's keys would mix with ours, a keystroke
// waits (awaited, never slept) until the fingers have left them, at most a bound; what the target does with
// the keys is the clipboard's to tell.
class Keyboard {
public:
    virtual ~Keyboard() = default;
    virtual QCoro::Task<Result<void>> copy() = 0;
    // Control+V. pressed (may be empty) runs once the keys are down, before they are let go: the paste is
    // issued from then on.
    virtual QCoro::Task<Result<void>> paste(std::function<void()> pressed) = 0;
    // Control+Shift+C: the copy key of most terminal emulators, where Control+C interrupts.
    virtual QCoro::Task<Result<void>> copyInTerminal() = 0;
    // False where the desktop takes no synthetic keystrokes at all (a Wayland compositor without a virtual
    // keyboard): a correction is then put in place through accessibility, or stays in the popup.
    virtual bool sendsKeys() const { return true; }
};

// The focused element's selection through accessibility.
class Accessibility {
public:
    virtual ~Accessibility() = default;
    // Read at once: no keystroke is sent and the hotkey leaves the focus where it was.
    virtual QCoro::Task<Result<std::string>> readSelection() = 0;
    virtual Result<std::string> focusedRole() = 0;
    virtual Result<void> replaceSelection(const std::string& text) = 0;
};

// The application with the keyboard focus. Terminal emulators read Control+C as an interrupt and type what
// Control+V pastes into their shell, so the hotkey flows recognise them and read their selection without a
// keystroke.
class FocusedApp {
public:
    virtual ~FocusedApp() = default;
    // The focused window's class names (X11: the WM_CLASS instance and class); empty when unknown.
    virtual std::vector<std::string> windowClass() = 0;
    // The text highlighted right now (X11: the PRIMARY selection), read without a keystroke; nullopt when
    // nothing is highlighted.
    virtual std::optional<std::string> highlightedText() = 0;
};

// The floating result panel: shown without taking focus. The result of show() is the panel's own (it may
// be made in another process).
class PopupPanel {
public:
    virtual ~PopupPanel() = default;
    virtual QCoro::Task<Result<void>> show() = 0;
    virtual void hide() = 0;
    // Gets what a show needs ready ahead of it (a hotkey went down).
    virtual void prepare() {}
    // Whether the popup is a panel window of its own (not a notification standing in for one).
    virtual bool isWindow() const { return true; }
    // Whether a card is on screen now.
    virtual bool isVisible() const = 0;
};

// Global shortcuts; the handler gets true on press and false on release.
class Shortcuts {
public:
    virtual ~Shortcuts() = default;
    virtual Result<void> registerShortcut(const std::string& accelerator,
                                          std::function<void(bool pressed)> handler) = 0;
    // The same for one of the application's own actions ("correct", "lookup"): a backend that binds shortcuts
    // by purpose (the desktop's shortcut portal) needs the name, the others only the keys.
    virtual Result<void> registerActionShortcut(const std::string& action, const std::string& accelerator,
                                                std::function<void(bool pressed)> handler) {
        (void)action;
        return registerShortcut(accelerator, std::move(handler));
    }
    virtual void unregisterShortcut(const std::string& accelerator) = 0;
    virtual bool isRegistered(const std::string& accelerator) const = 0;
    // Whether a registered accelerator is heard here whichever application has the focus (a key grab); false
    // where the desktop itself binds keys to the application's actions, so no other key (Escape) reaches it.
    virtual bool grabsKeys() const { return true; }
    // Whether registerShortcut still binds a key for a while where keys are not grabbed: a compositor that
    // takes bindings at run time (sway) holds Escape while a slow model works, until it is unregistered.
    virtual bool bindsKeysForAWhile() const { return grabsKeys(); }
};

class Notifications {
public:
    // Gets a notice the desktop could not show (no notification service, or the call failed).
    using Undelivered = std::function<void(const std::string& title, const std::string& body)>;

    virtual ~Notifications() = default;
    virtual void notify(const std::string& title, const std::string& body) = 0;
    void onUndelivered(Undelivered handler) { undelivered_ = std::move(handler); }

protected:
    void reportUndelivered(const std::string& title, const std::string& body) {
        if (undelivered_)
            undelivered_(title, body);
    }

private:
    Undelivered undelivered_;
};

class Opener {
public:
    virtual ~Opener() = default;
    virtual Result<void> openUrl(const std::string& url) = 0;
    // Shows a local folder in the file manager.
    virtual Result<void> openFolder(const std::string& path) = 0;
};

// The desktop's own file dialogs (the portal where there is one).
class FileChooser {
public:
    virtual ~FileChooser() = default;
    // The file the user chose to write, or nullopt when they cancelled.
    virtual QCoro::Task<std::optional<std::string>> chooseSaveFile(const std::string& title,
                                                                   const std::string& suggestedName) = 0;
    // The file the user chose to read, or nullopt when they cancelled.
    virtual QCoro::Task<std::optional<std::string>> chooseOpenFile(const std::string& title) = 0;
};

struct OsInfo {
    std::string platform; // "linux"
    std::string version;
    std::string arch;
    std::string locale; // BCP 47, e.g. "en-US"
};

// The set handed to the core at start-up; each pointer outlives the core.
struct Platform {
    Windows* windows = nullptr;
    TrayView* tray = nullptr;
    KeyStore* keyStore = nullptr;
    Clipboard* clipboard = nullptr;
    Keyboard* keyboard = nullptr;
    Accessibility* accessibility = nullptr;
    FocusedApp* focusedApp = nullptr;
    PopupPanel* popup = nullptr;
    Shortcuts* shortcuts = nullptr;
    Notifications* notifications = nullptr;
    Opener* opener = nullptr;
    FileChooser* files = nullptr;
    OsInfo os;
};

} // namespace lumetra::platform
