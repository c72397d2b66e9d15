/*
 * Tracks the compositor's toplevel windows and reports the application id of the activated one.
 * Events for a window first go into pending fields and become visible together when its done event
 * arrives. A query runs a roundtrip first and then searches the map, so it answers from the state
 * the compositor has just sent. Highlighted text does not depend on this tracking; it comes from
 * the clipboard object, which must outlive this one.
 */
#include "shell/platform/wayland/focused_toplevel.hpp"

#include "shell/platform/wayland/data_control_clipboard.hpp"
#include "shell/platform/wayland/wayland_connection.hpp"

#include "wlr-foreign-toplevel-management-unstable-v1-client-protocol.h"

#include <wayland-client.h>

namespace lumetra::shell::wayland_backend {

namespace {

FocusedToplevel* self(void* data) {
    return static_cast<FocusedToplevel*>(data);
}

// Events of no interest still need a function, because libwayland aborts when an event meets a
// null listener entry.
void handleTitle(void*, zwlr_foreign_toplevel_handle_v1*, const char*) {}
void handleAppId(void* data, zwlr_foreign_toplevel_handle_v1* handle, const char* appId) {
    self(data)->onAppId(handle, appId);
}
void handleOutputEnter(void*, zwlr_foreign_toplevel_handle_v1*, wl_output*) {}
void handleOutputLeave(void*, zwlr_foreign_toplevel_handle_v1*, wl_output*) {}
void handleState(void* data, zwlr_foreign_toplevel_handle_v1* handle, wl_array* states) {
    // The event carries the complete set of states, not a change. A window that has lost the focus
    // sends a list without the activated value, so starting from false is what clears it.
    bool activated = false;
    const auto* state = static_cast<const uint32_t*>(states->data);
    for (size_t i = 0; i < states->size / sizeof(uint32_t); ++i)
        if (state[i] == ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_ACTIVATED)
            activated = true;
    self(data)->onActivated(handle, activated);
}
void handleDone(void* data, zwlr_foreign_toplevel_handle_v1* handle) {
    self(data)->onDone(handle);
}
void handleClosed(void* data, zwlr_foreign_toplevel_handle_v1* handle) {
    self(data)->onClosed(handle);
}
void handleParent(void*, zwlr_foreign_toplevel_handle_v1*, zwlr_foreign_toplevel_handle_v1*) {}
const zwlr_foreign_toplevel_handle_v1_listener kHandleListener{
    handleTitle, handleAppId, handleOutputEnter, handleOutputLeave,
    handleState, handleDone,  handleClosed,      handleParent};

void managerToplevel(void* data, zwlr_foreign_toplevel_manager_v1*, zwlr_foreign_toplevel_handle_v1* handle) {
    self(data)->onToplevel(handle);
}
void managerFinished(void*, zwlr_foreign_toplevel_manager_v1*) {}
const zwlr_foreign_toplevel_manager_v1_listener kManagerListener{managerToplevel, managerFinished};

} // namespace

FocusedToplevel::FocusedToplevel(WaylandConnection& connection, const DataControlClipboard& clipboard)
    : connection_(connection), clipboard_(clipboard) {
    // Without the toplevel protocol the map stays empty and windowClass() returns an empty list.
    if (!connection_.toplevels())
        return;
    zwlr_foreign_toplevel_manager_v1_add_listener(connection_.toplevels(), &kManagerListener, this);
    connection_.roundtrip();
}

FocusedToplevel::~FocusedToplevel() {
    for (auto& [handle, window] : windows_)
        zwlr_foreign_toplevel_handle_v1_destroy(handle);
}

void FocusedToplevel::onToplevel(zwlr_foreign_toplevel_handle_v1* handle) {
    // Creates an empty entry, which windowClass() passes over until an application id has been
    // committed.
    windows_[handle];
    zwlr_foreign_toplevel_handle_v1_add_listener(handle, &kHandleListener, this);
}

void FocusedToplevel::onAppId(zwlr_foreign_toplevel_handle_v1* handle, const char* appId) {
    windows_[handle].pendingAppId = appId;
}

void FocusedToplevel::onActivated(zwlr_foreign_toplevel_handle_v1* handle, bool activated) {
    windows_[handle].pendingActivated = activated;
}

// Commits the pending values in one step, so that a query never sees a new id beside an old state.
// The pending fields are kept: if the next batch changes only the state, the id is copied again
// unchanged.
void FocusedToplevel::onDone(zwlr_foreign_toplevel_handle_v1* handle) {
    Window& w = windows_[handle];
    w.appId = w.pendingAppId;
    w.activated = w.pendingActivated;
}

void FocusedToplevel::onClosed(zwlr_foreign_toplevel_handle_v1* handle) {
    // The entry goes together with the handle, otherwise the destructor would destroy the handle a
    // second time.
    windows_.erase(handle);
    zwlr_foreign_toplevel_handle_v1_destroy(handle);
}

std::vector<std::string> FocusedToplevel::windowClass() {
    if (!connection_.toplevels())
        return {};
    // Focus may have moved since the last dispatch, for instance just before a hotkey, so pending
    // events are handled first.
    connection_.roundtrip();
    for (const auto& [handle, window] : windows_)
        if (window.activated && !window.appId.empty())
            return {window.appId};
    return {};
}

std::optional<std::string> FocusedToplevel::highlightedText() {
    return clipboard_.readPrimaryText();
}

} // namespace lumetra::shell::wayland_backend
