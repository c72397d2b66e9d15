#include "shell/platform/linux/x11_focused_app.hpp"

#include "shell/platform/linux/x11_clipboard.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace lumetra::shell::linux_backend {

namespace {

// The instance and class names of window, empty when it has no WM_CLASS.
std::vector<std::string> classOf(Display* display, Window window) {
    XClassHint hint{nullptr, nullptr};
    if (!XGetClassHint(display, window, &hint))
        return {};
    std::vector<std::string> names;
    for (char* name : {hint.res_name, hint.res_class}) {
        if (name) {
            if (*name)
                names.emplace_back(name);
            XFree(name);
        }
    }
    return names;
}

// The window the manager calls active (_NET_ACTIVE_WINDOW), 0 when it says none.
Window activeWindow(Display* display) {
    const Atom active = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    Window window = 0;
    if (XGetWindowProperty(display, DefaultRootWindow(display), active, 0, 1, False, XA_WINDOW, &type,
                           &format, &count, &after, &data) == Success &&
        data) {
        if (format == 32 && count == 1)
            window = Window(*reinterpret_cast<const long*>(data));
        XFree(data);
    }
    return window;
}

} // namespace

X11FocusedApp::X11FocusedApp(const X11Clipboard& clipboard) : clipboard_(clipboard) {
    display_ = XOpenDisplay(nullptr);
}

X11FocusedApp::~X11FocusedApp() {
    if (display_)
        XCloseDisplay(static_cast<Display*>(display_));
}

std::vector<std::string> X11FocusedApp::windowClass() {
    auto* display = static_cast<Display*>(display_);
    if (!display)
        return {};
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    const Window root = DefaultRootWindow(display);
    if (focus == 0 || focus == PointerRoot || focus == root)
        focus = activeWindow(display);
    // The focus is often a child of the client's top-level (or a frame above it): the nearest window with a
    // WM_CLASS names the application.
    for (Window window = focus; window != 0 && window != root;) {
        if (auto names = classOf(display, window); !names.empty())
            return names;
        Window parent = 0, rootReturn = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(display, window, &rootReturn, &parent, &children, &count))
            break;
        if (children)
            XFree(children);
        window = parent;
    }
    return {};
}

std::optional<std::string> X11FocusedApp::highlightedText() {
    return clipboard_.readPrimaryText();
}

} // namespace lumetra::shell::linux_backend
