// The clipboard keeper: started by Lumetra at exit when it owns the user's clipboard and no clipboard manager
// takes it. Reads the targets from standard input (a socket to the application), becomes the CLIPBOARD owner,
// says "claimed" on standard output and closes it, then serves the clipboard until another client copies.
#include "shell/platform/linux/clipboard_keeper/selection_keeper.hpp"

#include <X11/Xlib.h>
#include <cstdio>
#include <unistd.h>

using namespace lumetra::clipboard_keeper;

namespace {

// The user's clipboard, images included, stays far below this.
constexpr size_t kMaxPayload = size_t(512) * 1024 * 1024;

bool readAll(int fd, std::string& out) {
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0)
            return true;
        if (n < 0 || out.size() + size_t(n) > kMaxPayload)
            return false;
        out.append(buffer, size_t(n));
    }
}

} // namespace

int main() {
    // Nothing of the application's stays open here (its single-instance socket above all).
    ::close_range(3, ~0U, 0);
    [[maybe_unused]] const int ignored = ::chdir("/");
    std::string payload;
    if (!readAll(STDIN_FILENO, payload))
        return 2;
    auto targets = decodeTargets(payload);
    payload.clear();
    payload.shrink_to_fit();
    if (!targets || targets->empty())
        return 2;
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return 3;
    SelectionKeeper keeper(display, std::move(*targets));
    if (!keeper.claim(XInternAtom(display, "CLIPBOARD", False)))
        return 4;
    static const char kClaimed[] = "claimed\n";
    [[maybe_unused]] const ssize_t written = ::write(STDOUT_FILENO, kClaimed, sizeof kClaimed - 1);
    ::close(STDOUT_FILENO);
    ::close(STDIN_FILENO);
    keeper.serve();
    XCloseDisplay(display);
    return 0;
}
