#pragma once
// Small helpers around the X connections of the process. Xlib headers stay out of here: their macros
// (None, Bool, Status …) collide with Qt's names.

#include <cstdint>

namespace lumetra::shell::linux_backend {

// A round trip on Qt's own xcb connection: every request Qt queued (a selection ownership, a window
// property) has reached the server when this returns. Does nothing off X11.
void flushQtConnection();

// Moves the X server time Qt stamps its requests with (selection ownership among them) forward to
// timestamp. Qt learns the time only from events its loop has handled; the xcb plugin's own setter is
// used when it can be found, otherwise this does nothing.
void advanceQtTime(uint32_t timestamp);

// True when Qt runs on the xcb platform.
bool qtOnX11();

// True when Qt can open its windows: a Wayland display is named, the X display of DISPLAY accepts a
// connection, or QT_QPA_PLATFORM names a platform that needs neither (offscreen). Call before QApplication,
// which aborts without one.
bool graphicalSessionAvailable();

} // namespace lumetra::shell::linux_backend

#include <cstdint>

namespace lumetra::shell::linux_backend {

// True when a compositing manager owns the screen's _NET_WM_CM_Sn selection (real transparency).
bool compositingManagerRunning();

// Marks a top-level as a floating panel for the window manager: above other windows, on every workspace,
// not in the taskbar or pager. Set before mapping (the manager reads them at map) and asked for again on a
// mapped window.
void setPanelHints(uint32_t window, bool mapped);

} // namespace lumetra::shell::linux_backend
