/*
 * Talks to the X server mainly over the connection Qt itself uses, so requests made here keep
 * their order relative to Qt's own. The helpers get that connection from one lookup, which yields
 * null when Qt is not on X11, and then they do nothing or report false. The session check is the
 * exception: it runs before Qt has a connection, so it opens and closes one of its own. Questions
 * to the server cost a round trip, while window hints are only queued and flushed.
 */
#include "shell/platform/linux/x11_connection.hpp"

#include "core/base/log.hpp"

#include <QGuiApplication>
#include <QScreen>
#include <array>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <string>
#include <xcb/xcb.h>

namespace lumetra::shell::linux_backend {

namespace {
xcb_connection_t* qtConnection() {
    // qGuiApp is null until the application object exists, and nativeInterface returns null on
    // other platforms; both cases end as a null connection.
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}
} // namespace

bool qtOnX11() {
    return qtConnection() != nullptr;
}

bool graphicalSessionAvailable() {
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    // With "offscreen" the answer is true at once. With "xcb" a set WAYLAND_DISPLAY is ignored and
    // DISPLAY decides. With "wayland" or nothing set, WAYLAND_DISPLAY is enough by itself, and
    // DISPLAY is tried when it is empty.
    if (!platform.isEmpty() && !platform.startsWith("xcb") && !platform.startsWith("wayland"))
        return true;
    if (!qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") && !platform.startsWith("xcb"))
        return true;
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        return false;
    // xcb_connect returns a connection object even on failure, so the error has to be asked for,
    // and the object must be disconnected in either case.
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    const bool ok = xcb_connection_has_error(connection) == 0;
    xcb_disconnect(connection);
    return ok;
}

void advanceQtTime(uint32_t timestamp) {
    using SetAppTime = void (*)(QScreen*, uint32_t);
    // QXcbNativeInterface::setAppTime(QScreen*, xcb_timestamp_t), exported by the xcb platform plugin.
    // The plugin's library is loaded privately: look it up by its handle.
    static const auto setAppTime = [] {
        // The cast below is unchecked, so SetAppTime must keep matching the signature encoded in
        // this name. The lookup runs on the first call and its result, null included, is kept for
        // the life of the process.
        const char* symbol = "_ZN19QXcbNativeInterface10setAppTimeEP7QScreenj";
        void* found = dlsym(RTLD_DEFAULT, symbol);
        if (!found) {
            // RTLD_NOLOAD gives a handle only if the plugin is already loaded, so this cannot
            // bring in a second copy. dlclose gives back just the reference taken here; the
            // library stays loaded for Qt and the found address remains valid.
            if (void* library = dlopen("libQt6XcbQpa.so.6", RTLD_LAZY | RTLD_NOLOAD)) {
                found = dlsym(library, symbol);
                dlclose(library);
            }
        }
        return reinterpret_cast<SetAppTime>(found);
    }();
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!setAppTime || !screen || !qtOnX11()) {
        // The warning is logged at most once per process; off X11 the call returns silently.
        static bool warned = false;
        if (!warned && qtOnX11())
            Logger("clipboard")
                .warn("cannot update Qt's X server time; a restore right after a copy may fail");
        warned = true;
        return;
    }
    setAppTime(screen, timestamp);
}

// The server handles a connection's requests in order, so a reply to this small query proves that
// everything queued before it has been processed. The answer itself is thrown away, and freeing a
// null reply is harmless.
void flushQtConnection() {
    if (xcb_connection_t* c = qtConnection())
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

} // namespace lumetra::shell::linux_backend

namespace lumetra::shell::linux_backend {

namespace {

// Creates the atom if the server does not know it yet, and waits for the reply, so each call costs
// a round trip. Returns XCB_ATOM_NONE when no reply comes.
xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(strlen(name)), name), nullptr);
    const xcb_atom_t a = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return a;
}

xcb_window_t rootOf(xcb_connection_t* c) {
    // Qt drives one X screen: the first of the connection.
    const xcb_setup_t* setup = xcb_get_setup(c);
    return xcb_setup_roots_iterator(setup).data->root;
}

constexpr uint32_t kAllDesktops = 0xFFFFFFFF;
constexpr uint32_t kNetWmStateAdd = 1;

// Sends a request to the window manager in the EWMH form: a client message about window, delivered
// to the root with the substructure masks that a window manager listens on. It is only queued; the
// caller has to flush.
void sendToRoot(xcb_connection_t* c, xcb_window_t window, xcb_atom_t type, uint32_t d0, uint32_t d1,
                uint32_t d2) {
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = type;
    event.data.data32[0] = d0;
    event.data.data32[1] = d1;
    event.data.data32[2] = d2;
    event.data.data32[3] = 1; // from an application
    xcb_send_event(c, 0, rootOf(c), XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
}

} // namespace

bool compositingManagerRunning() {
    xcb_connection_t* c = qtConnection();
    if (!c)
        return false;
    // The suffix S0 means screen 0, the same screen that rootOf picks.
    const xcb_atom_t selection = atom(c, "_NET_WM_CM_S0");
    xcb_get_selection_owner_reply_t* reply =
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr);
    const bool owned = reply && reply->owner != XCB_NONE;
    std::free(reply);
    return owned;
}

void setPanelHints(uint32_t window, bool mapped) {
    xcb_connection_t* c = qtConnection();
    if (!c || window == 0)
        return;
    // Asked for once, all requests sent before the first reply is read: a show costs no round trip.
    enum { State, Desktop, Above, Sticky, SkipTaskbar, SkipPager, Count };
    // Six requests go out before the first wait, so the whole batch costs about one round trip
    // instead of six. Later calls reuse the array; an atom whose reply failed stays XCB_ATOM_NONE.
    static const auto atoms = [c] {
        const char* names[Count] = {"_NET_WM_STATE",
                                    "_NET_WM_DESKTOP",
                                    "_NET_WM_STATE_ABOVE",
                                    "_NET_WM_STATE_STICKY",
                                    "_NET_WM_STATE_SKIP_TASKBAR",
                                    "_NET_WM_STATE_SKIP_PAGER"};
        xcb_intern_atom_cookie_t cookies[Count];
        for (int i = 0; i < Count; ++i)
            cookies[i] = xcb_intern_atom(c, 0, uint16_t(strlen(names[i])), names[i]);
        std::array<xcb_atom_t, Count> out{};
        for (int i = 0; i < Count; ++i) {
            xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c, cookies[i], nullptr);
            out[i] = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
            std::free(reply);
        }
        return out;
    }();
    // Once a window is mapped, the window manager maintains these properties, so changes are
    // requested by message. One _NET_WM_STATE message carries at most two states, hence two
    // messages for the four.
    if (mapped) {
        sendToRoot(c, window, atoms[State], kNetWmStateAdd, atoms[Above], atoms[Sticky]);
        sendToRoot(c, window, atoms[State], kNetWmStateAdd, atoms[SkipTaskbar], atoms[SkipPager]);
        sendToRoot(c, window, atoms[Desktop], kAllDesktops, 0, 0);
    } else {
        // Before mapping, the properties are written directly for the manager to read. Replace
        // mode drops whatever other states _NET_WM_STATE held.
        const xcb_atom_t states[] = {atoms[Above], atoms[Sticky], atoms[SkipTaskbar], atoms[SkipPager]};
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, atoms[State], XCB_ATOM_ATOM, 32, 4, states);
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, atoms[Desktop], XCB_ATOM_CARDINAL, 32, 1,
                            &kAllDesktops);
    }
    // Qt's own requests (the map) go through the same connection, so they stay in order: sending is enough.
    xcb_flush(c);
}

} // namespace lumetra::shell::linux_backend
