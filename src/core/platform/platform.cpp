/*
 * Converts window labels to and from names and supplies the timed clipboard waits, which are
 * conditions polled by one shared loop.
 */
#include "core/platform/platform.hpp"

#include "core/base/abort.hpp"

#include <QElapsedTimer>

namespace lumetra::platform {

std::string windowLabelName(WindowLabel label) {
    switch (label) {
    case WindowLabel::Main:
        return "main";
    case WindowLabel::Logs:
        return "logs";
    case WindowLabel::Popup:
        return "popup";
    }
    return "main";
}

std::optional<WindowLabel> windowLabelFromName(std::string_view name) {
    if (name == "main")
        return WindowLabel::Main;
    if (name == "logs")
        return WindowLabel::Logs;
    if (name == "popup")
        return WindowLabel::Popup;
    return std::nullopt;
}

QCoro::Task<bool> waitUntil(std::function<bool()> done, int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        if (done())
            co_return true;
        // Tested after done(), so a timeout of 0 still gets one look at the condition.
        if (clock.elapsed() >= timeoutMs)
            co_return false;
        co_await sleepFor(1);
    }
}

QCoro::Task<bool> clipboardChangedSince(const Clipboard& clipboard, int64_t since, int timeoutMs) {
    // Any difference counts as a change, not just a higher count.
    co_return co_await waitUntil([&clipboard, since] { return clipboard.changeCount() != since; }, timeoutMs);
}

QCoro::Task<bool> transientTextFetched(const Clipboard& clipboard, int reads, int quietMs, int timeoutMs) {
    // Stays invalid until the first new read, so silence before the paste is fetched does not
    // count as quiet.
    QElapsedTimer lastRead;
    int seen = reads;
    co_return co_await waitUntil(
        [&] {
            if (const int now = clipboard.transientReads(); now != seen) {
                // Each new read restarts the quiet time: with quietMs 50 and reads noticed at 10
                // and 30 ms, the wait ends at about 80 ms.
                seen = now;
                lastRead.start();
            }
            return lastRead.isValid() && lastRead.elapsed() >= quietMs;
        },
        timeoutMs);
}

} // namespace lumetra::platform
