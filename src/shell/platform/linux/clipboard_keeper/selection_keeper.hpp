#pragma once
// Owns one X selection and answers every request for it from bytes held in memory, large ones in chunks
// (INCR), until another client takes the selection. Used by the clipboard keeper, which serves the user's
// clipboard after the application has ended.
#include "shell/platform/linux/clipboard_keeper/kept_targets.hpp"

#include <X11/Xlib.h>
#include <map>
#include <utility>

namespace lumetra::clipboard_keeper {

class SelectionKeeper {
public:
    SelectionKeeper(Display* display, std::vector<KeptTarget> targets);
    ~SelectionKeeper();
    SelectionKeeper(const SelectionKeeper&) = delete;
    SelectionKeeper& operator=(const SelectionKeeper&) = delete;

    // Becomes the selection's owner; false when the server did not make us the owner.
    bool claim(Atom selection);
    // Handles one event; false once the selection belongs to someone else.
    bool handle(const XEvent& event);
    // Answers requests until the selection is lost.
    void serve();

private:
    struct Transfer {
        const KeptTarget* target = nullptr;
        size_t offset = 0;
    };
    void answer(const XSelectionRequestEvent& request);
    bool write(Window requestor, Atom property, const KeptTarget& target);
    void continueTransfer(const XPropertyEvent& event);
    Atom atom(const std::string& name) const;

    Display* display_;
    std::vector<KeptTarget> targets_;
    Window window_ = 0;
    Atom selection_ = 0;
    Time since_ = CurrentTime;
    size_t chunk_ = 0;
    std::map<std::pair<Window, Atom>, Transfer> transfers_;
};

} // namespace lumetra::clipboard_keeper
