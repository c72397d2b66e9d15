/*
 * Serves one X selection from a list of targets held in memory. The constructor makes an unmapped
 * window, claim() takes the selection for it, and serve() then feeds events to handle() until
 * another client takes over. Small answers go out whole in answer(); large ones are only announced
 * there and then advance in continueTransfer() as the requestor deletes the property. The claim
 * time in since_ decides which requests are accepted, so claim() has to come before serve().
 */
#include "shell/platform/linux/clipboard_keeper/selection_keeper.hpp"

#include <X11/Xatom.h>
#include <algorithm>
#include <unistd.h>

namespace lumetra::clipboard_keeper {

namespace {

// A requestor may vanish in the middle of a transfer; its window's errors must not end the keeper.
int ignoreErrors(Display*, XErrorEvent*) {
    // Xlib ignores this value; returning at all is what matters, since its default handler exits
    // the process.
    return 0;
}

} // namespace

SelectionKeeper::SelectionKeeper(Display* display, std::vector<KeptTarget> targets)
    : display_(display), targets_(std::move(targets)) {
    // The handler is global to Xlib, so it applies to every display this process has open.
    XSetErrorHandler(ignoreErrors);
    window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
    // claim() waits for a property event on this window and would block forever without this mask.
    XSelectInput(display_, window_, PropertyChangeMask);
    // Who serves the selection, for the user's tools (and the tests).
    const long pid = long(::getpid());
    XChangeProperty(display_, window_, atom("_NET_WM_PID"), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);
    // One property write stays well below the server's request limit.
    chunk_ = size_t(std::min<long>(XMaxRequestSize(display_) * 4 - 256, 256 * 1024));
}

SelectionKeeper::~SelectionKeeper() {
    // Destroying the owner window makes the server drop the ownership. The display stays open for
    // the caller, hence the explicit flush.
    XDestroyWindow(display_, window_);
    XFlush(display_);
}

Atom SelectionKeeper::atom(const std::string& name) const {
    return XInternAtom(display_, name.c_str(), False);
}

bool SelectionKeeper::claim(Atom selection) {
    // The ownership time is a real server time (learnt from a property change), as TIMESTAMP must report.
    const Atom stamp = atom("_LUMETRA_KEEPER_TIME");
    XChangeProperty(display_, window_, stamp, XA_STRING, 8, PropModeAppend, nullptr, 0);
    XEvent event;
    XWindowEvent(display_, window_, PropertyChangeMask, &event);
    since_ = event.xproperty.time;
    selection_ = selection;
    XSetSelectionOwner(display_, selection_, window_, since_);
    // The server silently ignores a claim older than the current owner's, so ownership has to be
    // asked back.
    return XGetSelectionOwner(display_, selection_) == window_;
}

bool SelectionKeeper::write(Window requestor, Atom property, const KeptTarget& target) {
    // A value of exactly chunk_ bytes still goes out in one write. With a maximum request of 65535
    // four-byte units, chunk_ is 65535 * 4 - 256 = 261884.
    if (target.bytes.size() > chunk_) {
        // Too big for one property: announce the size, then one chunk per deletion of the property.
        const long size = long(target.bytes.size());
        // Selected before the announcement, so that the deletion that asks for the first chunk
        // cannot be missed.
        XSelectInput(display_, requestor, PropertyChangeMask);
        XChangeProperty(display_, requestor, property, atom("INCR"), 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&size), 1);
        // Keeps a pointer into targets_, which therefore must not change after construction. A
        // repeated request for the same window and property starts again at offset 0.
        transfers_[{requestor, property}] = Transfer{&target, 0};
        return true;
    }
    XChangeProperty(display_, requestor, property, atom(target.type), 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(target.bytes.data()), int(target.bytes.size()));
    return true;
}

void SelectionKeeper::answer(const XSelectionRequestEvent& request) {
    // Obsolete clients name no property: the answer goes into one named like the target.
    const Atom property = request.property != 0 ? request.property : request.target;
    bool answered = false;
    // A request stamped before our claim was meant for an earlier owner and is refused.
    const bool current = request.time == CurrentTime || request.time >= since_;
    if (current && request.target == atom("TARGETS")) {
        // Xlib takes 32-bit items as an array of long, even where long has 64 bits.
        std::vector<long> atoms{long(atom("TARGETS")), long(atom("TIMESTAMP"))};
        for (const KeptTarget& t : targets_)
            atoms.push_back(long(atom(t.target)));
        XChangeProperty(display_, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(atoms.data()), int(atoms.size()));
        answered = true;
    } else if (current && request.target == atom("TIMESTAMP")) {
        const long time = long(since_);
        XChangeProperty(display_, request.requestor, property, XA_INTEGER, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&time), 1);
        answered = true;
    } else if (current) {
        for (const KeptTarget& t : targets_) {
            if (atom(t.target) == request.target) {
                answered = write(request.requestor, property, t);
                break;
            }
        }
    }
    // Sent after the property is written, because the requestor reads it on this event. Property 0
    // means refusal: an outdated request or a target not in the list.
    XEvent reply{};
    reply.xselection.type = SelectionNotify;
    reply.xselection.display = display_;
    reply.xselection.requestor = request.requestor;
    reply.xselection.selection = request.selection;
    reply.xselection.target = request.target;
    reply.xselection.property = answered ? property : 0;
    reply.xselection.time = request.time;
    XSendEvent(display_, request.requestor, False, NoEventMask, &reply);
    XFlush(display_);
}

void SelectionKeeper::continueTransfer(const XPropertyEvent& event) {
    const auto it = transfers_.find({event.window, event.atom});
    // Our own writes also raise events here, with state PropertyNewValue; reacting to them would
    // overwrite a chunk before it is read.
    if (it == transfers_.end() || event.state != PropertyDelete)
        return;
    Transfer& transfer = it->second;
    const std::string& bytes = transfer.target->bytes;
    // With a chunk_ of 262144, 600000 bytes go out as 262144, 262144, 75712 and then 0.
    const size_t size = std::min(chunk_, bytes.size() - transfer.offset);
    // The last write is empty: it ends the transfer.
    XChangeProperty(display_, event.window, event.atom, atom(transfer.target->type), 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(bytes.data() + transfer.offset), int(size));
    transfer.offset += size;
    if (size == 0) {
        transfers_.erase(it);
        // The event mask belongs to the window, not the property, so it stays while another
        // transfer to that window runs.
        const bool busy = std::any_of(transfers_.begin(), transfers_.end(),
                                      [&](const auto& entry) { return entry.first.first == event.window; });
        if (!busy)
            XSelectInput(display_, event.window, NoEventMask);
    }
    XFlush(display_);
}

bool SelectionKeeper::handle(const XEvent& event) {
    switch (event.type) {
    case SelectionRequest:
        if (event.xselectionrequest.selection == selection_)
            answer(event.xselectionrequest);
        return true;
    case SelectionClear:
        // Losing some other selection does not end the service.
        return event.xselectionclear.selection != selection_;
    case PropertyNotify:
        continueTransfer(event.xproperty);
        return true;
    default:
        return true;
    }
}

void SelectionKeeper::serve() {
    for (;;) {
        XEvent event;
        XNextEvent(display_, &event);
        if (!handle(event))
            return;
    }
}

} // namespace lumetra::clipboard_keeper
