// lumetra_x11_clipboard_manager [save|refuse|silent]: owns CLIPBOARD_MANAGER and prints "READY". On a
// SAVE_TARGETS request it reads every target of the clipboard's owner, takes the clipboard, serves it and
// prints "SAVED <targets>" (save); answers that it saved nothing (refuse); or never answers (silent).
// Prints "LOST" when another client takes the clipboard from it.
#include "shell/platform/linux/clipboard_keeper/selection_keeper.hpp"

#include <X11/Xatom.h>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <poll.h>
#include <string>

using namespace lumetra::clipboard_keeper;

namespace {

// Runs a clipboard manager as an X client of its own, with one connection and one window that the
// functions share through globals; main has to set both before it calls anything else. main takes
// the manager selection and then loops over events. A save request goes through saveClipboard,
// which calls fetch for one target after another, into a SelectionKeeper that claims the
// clipboard, and reply answers the requestor last. While a keeper exists, the remaining events are
// passed to it.
Display* display = nullptr;
Window window = 0;

Atom atom(const char* name) {
    return XInternAtom(display, name, False);
}

// One target of the clipboard's owner as (type, bytes); 32-bit items come back as 4-byte values.
bool fetch(Atom target, std::string& type, std::string& bytes) {
    // One property serves every fetch. The read below deletes it, so the next conversion starts
    // from an empty one.
    const Atom property = atom("_LUMETRA_MANAGER_FETCH");
    XConvertSelection(display, atom("CLIPBOARD"), target, property, window, CurrentTime);
    XFlush(display);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    XEvent event;
    for (;;) {
        // Takes only SelectionNotify off the queue and leaves other events for main's loop. The
        // short poll brings control back to the deadline check, so an owner that does not answer
        // costs about 3 s instead of blocking forever.
        if (XCheckTypedWindowEvent(display, window, SelectionNotify, &event))
            break;
        if (std::chrono::steady_clock::now() > until)
            return false;
        pollfd p{ConnectionNumber(display), POLLIN, 0};
        ::poll(&p, 1, 20);
    }
    // A property of None is how an owner says it cannot convert to this target.
    if (event.xselection.property == 0)
        return false;
    Atom actual = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // The length counts 4-byte units, so 0x1fffffff asks for up to 2147483644 bytes and the value
    // arrives in one read.
    if (XGetWindowProperty(display, window, property, 0, 0x1fffffff, True, AnyPropertyType, &actual, &format,
                           &count, &after, &data) != Success)
        return false;
    bytes.clear();
    // Xlib returns 32-bit items as an array of C long, which is 8 bytes wide on 64-bit Linux.
    // Narrowing each one makes three atoms 12 bytes, not 24, which is what the 4-byte steps in
    // saveClipboard expect.
    if (format == 32) {
        for (unsigned long i = 0; i < count; ++i) {
            const uint32_t v = uint32_t(reinterpret_cast<const long*>(data)[i]);
            bytes.append(reinterpret_cast<const char*>(&v), 4);
        }
    } else if (data) {
        bytes.assign(reinterpret_cast<const char*>(data), count * size_t(format / 8));
    }
    if (data)
        XFree(data);
    char* name = XGetAtomName(display, actual);
    type = name ? name : "";
    if (name)
        XFree(name);
    // INCR announces data that will follow in pieces. Those are not collected here, so such a
    // target counts as not fetched.
    return actual != atom("INCR");
}

std::vector<KeptTarget> saveClipboard() {
    std::vector<KeptTarget> kept;
    std::string type, list;
    if (!fetch(atom("TARGETS"), type, list))
        return kept;
    // A trailing piece shorter than 4 bytes is ignored: a 10-byte list gives two atoms.
    for (size_t i = 0; i + 4 <= list.size(); i += 4) {
        uint32_t id;
        std::memcpy(&id, list.data() + i, 4);
        char* name = XGetAtomName(display, Atom(id));
        if (!name)
            continue;
        const std::string target = name;
        XFree(name);
        // These targets describe the selection or request an action; they carry no content worth
        // keeping.
        if (target == "TARGETS" || target == "MULTIPLE" || target == "TIMESTAMP" || target == "SAVE_TARGETS")
            continue;
        KeptTarget t{target, "", ""};
        if (fetch(Atom(id), t.type, t.bytes) && !t.type.empty())
            kept.push_back(std::move(t));
    }
    return kept;
}

void reply(const XSelectionRequestEvent& request, bool ok) {
    XEvent event{};
    event.xselection.type = SelectionNotify;
    event.xselection.requestor = request.requestor;
    event.xselection.selection = request.selection;
    event.xselection.target = request.target;
    event.xselection.property = ok ? request.property : 0;
    event.xselection.time = request.time;
    XSendEvent(display, request.requestor, False, NoEventMask, &event);
    XFlush(display);
}

} // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "save";
    display = XOpenDisplay(nullptr);
    if (!display)
        return 1;
    window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    const Atom manager = atom("CLIPBOARD_MANAGER");
    XSetSelectionOwner(display, manager, window, CurrentTime);
    // XSetSelectionOwner reports no failure, so ownership is read back. The round trip also means
    // the server has processed the claim before READY is printed.
    if (XGetSelectionOwner(display, manager) != window)
        return 1;
    std::printf("READY\n");
    std::fflush(stdout);
    std::unique_ptr<SelectionKeeper> kept;
    for (;;) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == SelectionRequest && event.xselectionrequest.selection == manager) {
            const XSelectionRequestEvent& request = event.xselectionrequest;
            // Requests for any other target are refused in every mode. In silent mode a
            // SAVE_TARGETS request matches neither branch and so gets no answer.
            if (request.target != atom("SAVE_TARGETS") || mode == "refuse") {
                reply(request, false);
            } else if (mode == "save") {
                // The data must be read before claim, which takes the clipboard away from the
                // client that supplies it. The names are collected before targets is moved from,
                // and the reply goes out last so that it can report whether the clipboard is held.
                auto targets = saveClipboard();
                std::string names;
                for (const auto& t : targets)
                    names += " " + t.target;
                kept = std::make_unique<SelectionKeeper>(display, std::move(targets));
                const bool owned = kept->claim(atom("CLIPBOARD"));
                std::printf("SAVED%s\n", names.c_str());
                std::fflush(stdout);
                reply(request, owned);
            }
            continue;
        }
        if (kept && !kept->handle(event)) {
            kept.reset();
            std::printf("LOST\n");
            std::fflush(stdout);
        }
    }
}
