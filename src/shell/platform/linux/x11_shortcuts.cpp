/*
 * Resolves each accelerator text to a keycode and an X modifier mask, grabs that pair on the root
 * window and keeps the handler in a map under the same pair. Key events arriving on the private
 * connection are looked up in that map and passed on as one press and one release. Everything
 * needs the display opened in the constructor; without it, registration returns an error and the
 * other calls find nothing to do. Each change of a grab ends with a server round trip and a queued
 * pass over the events, since the round trip may have read some in.
 */
#include "shell/platform/linux/x11_shortcuts.hpp"

#include "core/base/log.hpp"
#include "shell/platform/linux/accelerator.hpp"

#include <QSocketNotifier>
#include <QTimer>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace lumetra::shell::linux_backend {

namespace {

const Logger kLog("shortcuts");

// Xlib reports errors asynchronously through one process-wide handler; while we grab, it records them.
int grabErrorCode = 0;
// Keeps the first error only, since later ones are often repeats for the other lock combinations.
// Xlib's default handler would end the process on a refused grab.
int recordError(Display*, XErrorEvent* event) {
    if (grabErrorCode == 0)
        grabErrorCode = event->error_code;
    return 0;
}

// Alt and Super are taken to sit on Mod1 and Mod4; unlike Num Lock they are not looked up. Control
// with Alt gives 4 | 8 = 12.
unsigned xModifiers(unsigned modifiers) {
    unsigned mask = 0;
    if (modifiers & kModControl)
        mask |= ControlMask;
    if (modifiers & kModShift)
        mask |= ShiftMask;
    if (modifiers & kModAlt)
        mask |= Mod1Mask;
    if (modifiers & kModSuper)
        mask |= Mod4Mask;
    return mask;
}

// The bits xModifiers can produce. Masking an event's state with them removes the locks and mouse
// buttons, which would otherwise make the map lookup miss.
constexpr unsigned kRelevantModifiers = ControlMask | ShiftMask | Mod1Mask | Mod4Mask;

// Finds which of the eight modifiers Num Lock is bound to, falling back to Mod2 when the key or
// the binding does not exist.
unsigned findNumLockMask(Display* display) {
    const KeyCode numLock = XKeysymToKeycode(display, XK_Num_Lock);
    XModifierKeymap* map = XGetModifierMapping(display);
    unsigned mask = 0;
    if (map && numLock != 0) {
        for (int mod = 0; mod < 8; ++mod) {
            for (int k = 0; k < map->max_keypermod; ++k) {
                // The table holds eight rows of max_keypermod keycodes. With four per row, Num
                // Lock at index 16 is in row 4, giving 1 << 4, which is Mod2Mask.
                if (map->modifiermap[mod * map->max_keypermod + k] == numLock)
                    mask = 1u << mod;
            }
        }
    }
    if (map)
        XFreeModifiermap(map);
    return mask ? mask : Mod2Mask;
}

} // namespace

X11Shortcuts::X11Shortcuts() {
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        kLog.warn("no X display: global shortcuts are unavailable");
        return;
    }
    display_ = display;
    // Without this a held key repeats as release/press pairs; with it only the real release arrives.
    Bool supported = False;
    XkbSetDetectableAutoRepeat(display, True, &supported);
    numLockMask_ = findNumLockMask(display);
    notifier_ = std::make_unique<QSocketNotifier>(ConnectionNumber(display), QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, [this] { processEvents(); });
}

X11Shortcuts::~X11Shortcuts() {
    // The notifier watches the connection's socket, so it has to go before the connection closes.
    // Closing also makes the server release the remaining grabs.
    notifier_.reset();
    if (display_)
        XCloseDisplay(static_cast<Display*>(display_));
}

std::map<X11Shortcuts::Key, X11Shortcuts::Grab>::iterator X11Shortcuts::find(const std::string& accelerator) {
    auto parsed = parseAccelerator(accelerator);
    if (!parsed || !display_)
        return grabs_.end();
    const KeySym sym = XStringToKeysym(parsed.value().keysym.c_str());
    // An unknown key name ends as keycode 0, which registerShortcut refuses to store, so the
    // lookup then returns end().
    const unsigned keycode = XKeysymToKeycode(static_cast<Display*>(display_), sym);
    return grabs_.find({keycode, xModifiers(parsed.value().modifiers)});
}

std::map<X11Shortcuts::Key, X11Shortcuts::Grab>::const_iterator
X11Shortcuts::find(const std::string& accelerator) const {
    return const_cast<X11Shortcuts*>(this)->find(accelerator);
}

// Takes or releases one key under every lock combination and returns whether the server accepted
// it all. Grab requests have no reply: a refusal arrives later as an X error, so the handler is
// swapped in for the duration and the error is collected by a sync.
bool X11Shortcuts::grab(unsigned keycode, unsigned modifiers, bool on) {
    auto* display = static_cast<Display*>(display_);
    const Window root = DefaultRootWindow(display);
    grabErrorCode = 0;
    XErrorHandler previous = XSetErrorHandler(recordError);
    // With Num Lock on Mod2 the added masks are 0, 2, 16 and 18.
    for (unsigned locks : {0u, unsigned(LockMask), numLockMask_, unsigned(LockMask) | numLockMask_}) {
        if (on)
            XGrabKey(display, int(keycode), modifiers | locks, root, False, GrabModeAsync, GrabModeAsync);
        else
            XUngrabKey(display, int(keycode), modifiers | locks, root);
    }
    // Must come before the old handler is restored, or a refusal still on its way would reach that
    // handler instead.
    XSync(display, False);
    XSetErrorHandler(previous);
    const int error = grabErrorCode;
    // The nested call passes false, so it cannot recurse again, but it resets grabErrorCode. That
    // is why the code is saved first and put back below, where registerShortcut reads it for its
    // log line.
    if (error != 0 && on) {
        // Part of the combinations may have been granted: give them back.
        grab(keycode, modifiers, false);
    }
    grabErrorCode = error;
    scheduleProcessing();
    return error == 0;
}

void X11Shortcuts::pause(bool paused) {
    if (!display_)
        return;
    // The entries stay in the map while paused, so resuming grabs the same keys with their
    // handlers intact.
    for (const auto& [key, g] : grabs_)
        grab(key.first, key.second, !paused);
}

void X11Shortcuts::scheduleProcessing() {
    // XSync may have moved events into Xlib's queue, where the socket notifier no longer sees them.
    QTimer::singleShot(0, this, [this] { processEvents(); });
}

Result<void> X11Shortcuts::registerShortcut(const std::string& accelerator,
                                            std::function<void(bool)> handler) {
    auto parsed = parseAccelerator(accelerator);
    if (!parsed)
        return Error{parsed.error()};
    if (!display_)
        return Error{"global shortcuts need an X11 display"};
    auto* display = static_cast<Display*>(display_);
    const KeySym sym = XStringToKeysym(parsed.value().keysym.c_str());
    const unsigned keycode = sym == NoSymbol ? 0 : XKeysymToKeycode(display, sym);
    if (keycode == 0)
        return Error{"shortcut " + accelerator + ": the keyboard has no such key"};
    const unsigned modifiers = xModifiers(parsed.value().modifiers);
    // The test is on the resolved key, so two spellings that lead to the same keycode and
    // modifiers count as one shortcut.
    if (grabs_.count({keycode, modifiers}))
        return Error{"shortcut " + accelerator + " is already registered"};
    if (!grab(keycode, modifiers, true)) {
        kLog.warn("grab of " + accelerator + " refused (X error " + std::to_string(grabErrorCode) + ")");
        return Error{"shortcut " + accelerator + " is taken by another application"};
    }
    // Stored only after the grab succeeded, so every entry in the map was granted by the server at
    // registration.
    grabs_[{keycode, modifiers}] = Grab{accelerator, keycode, modifiers, std::move(handler), false};
    kLog.debug("registered " + accelerator);
    return {};
}

void X11Shortcuts::unregisterShortcut(const std::string& accelerator) {
    auto it = find(accelerator);
    if (it == grabs_.end())
        return;
    grab(it->second.keycode, it->second.modifiers, false);
    // The pressed state goes with the entry: a shortcut removed while its key is down gets no
    // release call.
    grabs_.erase(it);
    kLog.debug("unregistered " + accelerator);
}

bool X11Shortcuts::isRegistered(const std::string& accelerator) const {
    return find(accelerator) != grabs_.end();
}

void X11Shortcuts::processEvents() {
    auto* display = static_cast<Display*>(display_);
    if (!display)
        return;
    while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        // X sends this to every client unasked when the keyboard mapping changes. Refreshing
        // Xlib's cached tables keeps later name-to-keycode lookups current; existing entries keep
        // the keycode they were grabbed with.
        if (event.type == MappingNotify) {
            XRefreshKeyboardMapping(&event.xmapping);
            continue;
        }
        if (event.type != KeyPress && event.type != KeyRelease)
            continue;
        const unsigned keycode = event.xkey.keycode;
        std::function<void(bool)> handler;
        bool pressed = event.type == KeyPress;
        if (pressed) {
            auto it = grabs_.find({keycode, event.xkey.state & kRelevantModifiers});
            // A held key arrives as press, press, press, release; the flag lets only the first
            // press through.
            if (it == grabs_.end() || it->second.down)
                continue;
            it->second.down = true;
            handler = it->second.handler;
        } else {
            // The modifiers may already be up when the key is released: match the key that went down.
            for (auto& [key, g] : grabs_) {
                // If Control goes up before C, the release event no longer carries Control and the
                // exact lookup used for presses would miss it.
                if (g.keycode == keycode && g.down) {
                    g.down = false;
                    handler = g.handler;
                    break;
                }
            }
        }
        // A copy: the handler may unregister its own shortcut.
        if (handler)
            handler(pressed);
    }
}

} // namespace lumetra::shell::linux_backend
