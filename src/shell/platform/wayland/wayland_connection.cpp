/*
 * Opens a separate connection to the compositor and binds the seat and the optional protocols the
 * clipboard, keyboard and toplevel code use. The constructor's round trip delivers the registry's
 * announcements to onGlobal(), so the pointers are settled when it returns, and a null one means
 * the protocol is not available. From then on a socket notifier drives dispatchReadable() from the
 * Qt event loop, while roundtrip() handles events on demand. Without a display the object stays
 * usable: roundtrip() returns false and flush() does nothing.
 */
#include "shell/platform/wayland/wayland_connection.hpp"

#include "core/base/log.hpp"

#include "virtual-keyboard-unstable-v1-client-protocol.h"
#include "wlr-data-control-unstable-v1-client-protocol.h"
#include "wlr-foreign-toplevel-management-unstable-v1-client-protocol.h"

#include <QSocketNotifier>
#include <QStringList>
#include <algorithm>
#include <cstring>
#include <poll.h>
#include <wayland-client.h>

namespace lumetra::shell::wayland_backend {

namespace {

const Logger kLog("wayland");

void handleGlobal(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t version) {
    static_cast<WaylandConnection*>(data)->onGlobal(registry, name, interface, version);
}
// Does nothing, but has to exist: libwayland aborts when an event arrives for a listener entry
// that is null.
void handleGlobalRemove(void*, wl_registry*, uint32_t) {}

// Interfaces named in LUMETRA_WAYLAND_HIDDEN_PROTOCOLS (separated by commas) are taken as not offered: the
// paths for compositors that lack them can be tried on one that has them.
bool hidden(const char* interface) {
    // Read once, at the first announcement. Names are compared whole and untrimmed, so a space
    // after a comma keeps a name from matching; an unset variable yields one empty entry, which
    // matches no interface.
    static const QStringList names = qEnvironmentVariable("LUMETRA_WAYLAND_HIDDEN_PROTOCOLS").split(',');
    return names.contains(QLatin1String(interface));
}
const wl_registry_listener kRegistryListener{handleGlobal, handleGlobalRemove};

} // namespace

WaylandConnection::WaylandConnection(const char* displayName) {
    display_ = wl_display_connect(displayName);
    if (!display_) {
        kLog.warn("cannot connect to the Wayland display");
        return;
    }
    registry_ = wl_display_get_registry(display_);
    // The listener must be in place before the round trip, which is when the announcements are
    // dispatched.
    wl_registry_add_listener(registry_, &kRegistryListener, this);
    wl_display_roundtrip(display_);
    kLog.info(std::string("compositor offers data control: ") + (dataControl_ ? "yes" : "no") +
              ", virtual keyboard: " + (virtualKeyboard_ ? "yes" : "no") +
              ", toplevel list: " + (toplevels_ ? "yes" : "no"));
    // Created after the first round trip, so the event loop starts watching once the globals are
    // known.
    notifier_ = std::make_unique<QSocketNotifier>(wl_display_get_fd(display_), QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, [this] { dispatchReadable(); });
}

WaylandConnection::~WaylandConnection() {
    // The notifier goes first, since it watches a descriptor that the disconnect closes. Bound
    // objects follow, then the registry, and the display they all belong to comes last.
    notifier_.reset();
    if (!display_)
        return;
    if (toplevels_) {
        zwlr_foreign_toplevel_manager_v1_stop(toplevels_);
        zwlr_foreign_toplevel_manager_v1_destroy(toplevels_);
    }
    // This manager has no destroy request in its protocol, so just the local proxy is released.
    if (virtualKeyboard_)
        wl_proxy_destroy(reinterpret_cast<wl_proxy*>(virtualKeyboard_));
    if (dataControl_)
        zwlr_data_control_manager_v1_destroy(dataControl_);
    if (seat_)
        wl_seat_destroy(seat_);
    wl_registry_destroy(registry_);
    wl_display_disconnect(display_);
}

void WaylandConnection::onGlobal(wl_registry* registry, uint32_t name, const char* interface,
                                 uint32_t version) {
    if (hidden(interface))
        return;
    // The first seat announced is kept; later ones are ignored.
    if (std::strcmp(interface, wl_seat_interface.name) == 0 && !seat_) {
        seat_ = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
    } else if (std::strcmp(interface, zwlr_data_control_manager_v1_interface.name) == 0) {
        // Binding above the announced version is a protocol error, and above 2 is not wanted here:
        // a compositor offering 1 is bound at 1, one offering 2 or more at 2. The toplevel list
        // below does the same with 3.
        dataControl_ = static_cast<zwlr_data_control_manager_v1*>(wl_registry_bind(
            registry, name, &zwlr_data_control_manager_v1_interface, std::min<uint32_t>(version, 2)));
    } else if (std::strcmp(interface, zwp_virtual_keyboard_manager_v1_interface.name) == 0) {
        virtualKeyboard_ = static_cast<zwp_virtual_keyboard_manager_v1*>(
            wl_registry_bind(registry, name, &zwp_virtual_keyboard_manager_v1_interface, 1));
    } else if (std::strcmp(interface, zwlr_foreign_toplevel_manager_v1_interface.name) == 0) {
        toplevels_ = static_cast<zwlr_foreign_toplevel_manager_v1*>(wl_registry_bind(
            registry, name, &zwlr_foreign_toplevel_manager_v1_interface, std::min<uint32_t>(version, 3)));
    }
}

bool WaylandConnection::roundtrip() {
    return display_ && wl_display_roundtrip(display_) >= 0;
}

void WaylandConnection::flush() {
    if (display_)
        wl_display_flush(display_);
}

// Runs from the notifier, so display_ is set. Once wl_display_prepare_read() succeeds, it must be
// matched by a read or a cancel, which is why both branches of the poll end in one of them.
void WaylandConnection::dispatchReadable() {
    // A round trip may already have read what woke the notifier: read only what is there, never block.
    while (wl_display_prepare_read(display_) != 0)
        wl_display_dispatch_pending(display_);
    // Requests queued by the handlers just run go out before the socket is checked.
    wl_display_flush(display_);
    pollfd socket{wl_display_get_fd(display_), POLLIN, 0};
    if (poll(&socket, 1, 0) > 0 && (socket.revents & POLLIN)) {
        if (wl_display_read_events(display_) < 0) {
            kLog.error("the Wayland connection broke");
            // A broken socket can stay readable, and the notifier would then fire again and again.
            notifier_->setEnabled(false);
            return;
        }
    } else {
        wl_display_cancel_read(display_);
    }
    // Reading merely queues the events; this runs their handlers, and the flush after it sends
    // what those handlers requested.
    wl_display_dispatch_pending(display_);
    wl_display_flush(display_);
}

} // namespace lumetra::shell::wayland_backend
