#pragma once
// The application's own connection to the Wayland compositor, beside Qt's: the clipboard and the synthetic
// keystrokes need protocols Qt does not speak (data control, virtual keyboard). Events are read whenever the
// socket has data, on the Qt event loop, and on demand with a round trip.
#include <QObject>
#include <memory>

struct wl_display;
struct wl_registry;
struct wl_seat;
struct zwlr_data_control_manager_v1;
struct zwp_virtual_keyboard_manager_v1;
struct zwlr_foreign_toplevel_manager_v1;

class QSocketNotifier;

namespace lumetra::shell::wayland_backend {

class WaylandConnection : public QObject {
    Q_OBJECT
public:
    // Connects to the display named by WAYLAND_DISPLAY (null name) or to the given one.
    explicit WaylandConnection(const char* displayName = nullptr);
    ~WaylandConnection() override;
    WaylandConnection(const WaylandConnection&) = delete;
    WaylandConnection& operator=(const WaylandConnection&) = delete;

    bool connected() const { return display_ != nullptr; }
    wl_display* display() const { return display_; }
    wl_seat* seat() const { return seat_; }
    // Null when the compositor does not offer the protocol.
    zwlr_data_control_manager_v1* dataControl() const { return dataControl_; }
    zwp_virtual_keyboard_manager_v1* virtualKeyboard() const { return virtualKeyboard_; }
    zwlr_foreign_toplevel_manager_v1* toplevels() const { return toplevels_; }

    // Sends what is queued and handles every event the compositor sent in answer; false when the connection
    // broke.
    bool roundtrip();
    // Sends what is queued without waiting.
    void flush();

    // Registry callbacks (C linkage trampolines call them).
    void onGlobal(wl_registry* registry, uint32_t name, const char* interface, uint32_t version);

private:
    void dispatchReadable();

    wl_display* display_ = nullptr;
    wl_registry* registry_ = nullptr;
    wl_seat* seat_ = nullptr;
    zwlr_data_control_manager_v1* dataControl_ = nullptr;
    zwp_virtual_keyboard_manager_v1* virtualKeyboard_ = nullptr;
    zwlr_foreign_toplevel_manager_v1* toplevels_ = nullptr;
    std::unique_ptr<QSocketNotifier> notifier_;
};

} // namespace lumetra::shell::wayland_backend
