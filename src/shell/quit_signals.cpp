/*
 * Turns SIGTERM and SIGINT into a call of quit_ on the event loop: the handler writes a byte to a
 * socket pair, and the notifier on the other end reads it and calls back.
 */
#include "shell/quit_signals.hpp"

#include "core/base/log.hpp"

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace lumetra::shell {

namespace {
// [0] is written by the handler, [1] read by the event loop.
int signalPipe[2] = {-1, -1};

void onSignal(int) {
    const char byte = 1;
    // A handler may only call async-signal-safe functions; write() is one, while logging or Qt
    // calls are not.
    [[maybe_unused]] const auto ignored = ::write(signalPipe[0], &byte, 1);
}
} // namespace

QuitOnSignals::QuitOnSignals(std::function<void()> quit) : quit_(std::move(quit)) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0) {
        Logger("app").warn("cannot watch for termination signals");
        return;
    }
    notifier_ = std::make_unique<QSocketNotifier>(signalPipe[1], QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, this, [this] {
        char byte;
        [[maybe_unused]] const auto ignored = ::read(signalPipe[1], &byte, 1);
        Logger("app").info("termination signal: quitting");
        quit_();
    });
    // Handlers are installed last, once the pair and its reader exist.
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

QuitOnSignals::~QuitOnSignals() {
    if (!notifier_)
        return;
    // Default handling returns before the sockets close, so no handler writes to a closed
    // descriptor.
    std::signal(SIGTERM, SIG_DFL);
    std::signal(SIGINT, SIG_DFL);
    notifier_.reset();
    ::close(signalPipe[0]);
    ::close(signalPipe[1]);
    signalPipe[0] = signalPipe[1] = -1;
}

} // namespace lumetra::shell
