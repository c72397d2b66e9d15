/*
 * Turns clipboard data into a flat list of X targets and passes that list to a separate helper
 * process that takes over the clipboard. A socket pair links the two processes: the child has one
 * end as both stdin and stdout, so the targets go out and the answer comes back over the same
 * channel. Writing the targets and waiting for the answer share one deadline. Any failure after
 * the spawn ends with the child killed and reaped.
 */
#include "shell/platform/linux/x11_clipboard_keeper.hpp"

#include "shell/platform/linux/x11_clipboard.hpp"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QMimeData>
#include <QString>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace lumetra::shell::linux_backend {

using clipboard_keeper::KeptTarget;

namespace {

// Waits until fd is ready for events or the deadline passes.
bool waitFor(int fd, short events, const QDeadlineTimer& deadline) {
    // A hang-up or socket error also counts as ready, because poll reports those unasked; the send
    // or read that follows then finds the failure.
    pollfd p{fd, events, 0};
    for (;;) {
        // Recomputed on each pass, so a signal that interrupts poll does not lengthen the total
        // wait. The clamp matters because poll takes a negative timeout as "wait forever".
        const int ms = int(std::max<qint64>(0, deadline.remainingTime()));
        const int n = ::poll(&p, 1, ms);
        if (n > 0)
            return true;
        if (n == 0 || errno != EINTR)
            return false;
    }
}

bool sendAll(int fd, const std::string& bytes, const QDeadlineTimer& deadline) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        if (!waitFor(fd, POLLOUT, deadline))
            return false;
        // MSG_NOSIGNAL turns a keeper that has already exited into an error return instead of a
        // SIGPIPE that would end us. MSG_DONTWAIT keeps a large send from blocking past the
        // deadline: it takes what fits, and the loop polls again for the rest.
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        if (n > 0)
            sent += size_t(n);
    }
    return true;
}

std::string readLine(int fd, const QDeadlineTimer& deadline) {
    std::string line;
    char c = 0;
    // On timeout, end of file or error the text read so far is returned, so the caller must
    // compare the whole word. The size limit stops a child that never sends a newline.
    while (line.size() < 64 && waitFor(fd, POLLIN, deadline)) {
        const ssize_t n = ::read(fd, &c, 1);
        if (n <= 0 || c == '\n')
            break;
        line += c;
    }
    return line;
}

} // namespace

std::vector<KeptTarget> keptTargets(const QMimeData& data) {
    std::vector<KeptTarget> targets;
    for (const QString& format : data.formats()) {
        if (isSelectionMetaTarget(format))
            continue;
        const QByteArray bytes = data.data(format);
        if (bytes.isEmpty())
            continue;
        // Text becomes five entries. TEXT is answered with the type UTF8_STRING, while STRING is
        // re-encoded as Latin-1: "é" is two bytes in the first four entries and one byte in
        // STRING.
        if (format == QLatin1String("text/plain")) {
            const std::string utf8 = bytes.toStdString();
            for (const char* target : {"UTF8_STRING", "text/plain;charset=utf-8", "text/plain"})
                targets.push_back({target, target, utf8});
            targets.push_back({"TEXT", "UTF8_STRING", utf8});
            targets.push_back({"STRING", "STRING", QString::fromUtf8(bytes).toLatin1().toStdString()});
            continue;
        }
        const std::string name = format.toStdString();
        targets.push_back({name, name, bytes.toStdString()});
    }
    return targets;
}

std::string clipboardKeeperProgram() {
    return (QCoreApplication::applicationDirPath() + QStringLiteral("/lumetra-clipboard-keeper"))
        .toStdString();
}

std::optional<int> startClipboardKeeper(const std::string& program, const std::vector<KeptTarget>& targets,
                                        int timeoutMs) {
    int channel[2];
    // Close-on-exec keeps both original descriptors out of the child; the dup2 copies on stdin and
    // stdout do not inherit the flag. If the child held channel[0] too, it would never see end of
    // file on its input.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, channel) != 0)
        return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, channel[1], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, channel[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Its own session: a terminal's Control+C or a signal to our process group does not reach it. Signals
    // take their default action and none is blocked, whatever we had set up.
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int s : {SIGTERM, SIGINT, SIGHUP, SIGPIPE})
        sigaddset(&defaults, s);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    // The signal mask and default set above take effect only when their flags are given here.
    posix_spawnattr_setflags(&attributes,
                             POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    pid_t pid = 0;
    // Returns an error number rather than setting errno, and does not search PATH. Our copy of
    // channel[1] is closed afterwards, so a child that dies shows up as end of file in readLine.
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(channel[1]);
    if (spawned != 0) {
        ::close(channel[0]);
        return std::nullopt;
    }
    const QDeadlineTimer deadline(timeoutMs);
    // The half-close after this marks the end of the targets while leaving the other direction
    // open for the answer.
    bool claimed = sendAll(channel[0], clipboard_keeper::encodeTargets(targets), deadline);
    ::shutdown(channel[0], SHUT_WR);
    claimed = claimed && readLine(channel[0], deadline) == "claimed";
    ::close(channel[0]);
    if (!claimed) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        return std::nullopt;
    }
    return int(pid);
}

} // namespace lumetra::shell::linux_backend
