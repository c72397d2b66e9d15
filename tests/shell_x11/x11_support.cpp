/*
 * Drives outside X programs from a test without blocking its event loop. Short-lived tools go
 * through runTool, which returns exit code and output together; the clipboard and focus queries
 * are built on it. Longer-lived programs are held by a Client, which collects their output line by
 * line as the loop delivers it, so waiting for a line means polling what has been collected. For
 * the text application, start it first and then focus it, since focusing needs the window id it
 * prints.
 */
#include "x11_support.hpp"

#include <QEventLoop>
#include <QProcessEnvironment>
#include <QTimer>
#include <signal.h>

namespace lumetra::test::x11 {

// A program that cannot start or overruns its deadline yields the default result: exit code -1 and
// no output, even if it had printed something.
ToolResult runTool(const QString& program, const QStringList& args, const QByteArray& input, int ms) {
    QProcess p;
    p.start(program, args);
    if (!p.waitForStarted(3000))
        return {};
    if (!input.isNull())
        p.write(input);
    // Signals end of input, without which a program that reads to the end would never finish.
    p.closeWriteChannel();
    // Polls through the event loop because waitForFinished would block it, and a tool that needs
    // an answer from this process would hang until the deadline.
    if (!waitUntil([&] { return p.state() == QProcess::NotRunning; }, ms)) {
        p.kill();
        p.waitForFinished(1000);
        return {};
    }
    return {p.exitCode(), p.readAllStandardOutput()};
}

QStringList clipboardTargets() {
    const auto r = runTool(QStringLiteral("xclip"), {"-selection", "clipboard", "-o", "-t", "TARGETS"});
    if (r.exitCode != 0)
        return {};
    return QString::fromUtf8(r.out).split('\n', Qt::SkipEmptyParts);
}

ToolResult clipboardRead(const QString& target) {
    return runTool(QStringLiteral("xclip"), {"-selection", "clipboard", "-o", "-t", target});
}

Client::Client(const QString& program, const QStringList& args, const QByteArray& env,
               const QByteArray& input)
    : process_(std::make_unique<QProcess>()) {
    auto environment = QProcessEnvironment::systemEnvironment();
    // Removes an inherited setting, so accessibility is forced on only for a client whose env asks
    // for it.
    environment.remove(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"));
    if (!env.isEmpty()) {
        // Takes a single NAME=VALUE pair, split at the first equals sign: "QT_ACCESSIBILITY=0"
        // sets QT_ACCESSIBILITY to 0.
        const int eq = env.indexOf('=');
        environment.insert(QString::fromUtf8(env.left(eq)), QString::fromUtf8(env.mid(eq + 1)));
    }
    process_->setProcessEnvironment(environment);
    process_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QObject::connect(process_.get(), &QProcess::readyReadStandardOutput, [this] { readLines(); });
    process_->start(program, args);
    process_->waitForStarted(3000);
    if (!input.isEmpty())
        process_->write(input);
    process_->closeWriteChannel();
}

Client::~Client() {
    if (process_->state() != QProcess::NotRunning) {
        ::kill(pid_t(process_->processId()), SIGTERM);
        if (!process_->waitForFinished(2000)) {
            process_->kill();
            process_->waitForFinished(1000);
        }
    }
}

void Client::readLines() {
    // Output arrives in arbitrary pieces: "TE" followed by "XT a\n" becomes one line. Decoding
    // waits for the whole line, so a UTF-8 character split between pieces survives.
    partial_ += process_->readAllStandardOutput();
    int nl;
    while ((nl = partial_.indexOf('\n')) >= 0) {
        lines_ << QString::fromUtf8(partial_.left(nl));
        partial_.remove(0, nl + 1);
    }
}

QString Client::lastLine(const QString& prefix) const {
    // Searches from the newest line back. A line equal to the prefix gives an empty string, while
    // null means no such line.
    for (auto it = lines_.crbegin(); it != lines_.crend(); ++it) {
        if (it->startsWith(prefix))
            return it->mid(prefix.size());
    }
    return {};
}

QString Client::waitForLine(const QString& prefix, int ms) {
    waitUntil([&] { return !lastLine(prefix).isNull(); }, ms);
    return lastLine(prefix);
}

bool Client::waitForLineEqual(const QString& prefix, const QString& rest, int ms) {
    return waitUntil([&] { return lastLine(prefix) == rest; }, ms);
}

std::unique_ptr<Client> startTextApp(const QString& text, bool accessible, int from, int to) {
    QStringList args{QStringLiteral("edit"), text};
    if (from >= 0)
        args << QString::number(from) << QString::number(to);
    return std::make_unique<Client>(QStringLiteral(LUMETRA_X11_TEXT_APP), args,
                                    accessible ? QByteArray("QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1")
                                               : QByteArray("QT_ACCESSIBILITY=0"));
}

QString focusedWindow() {
    const auto r = runTool(QStringLiteral("xdotool"), {"getwindowfocus"});
    return QString::fromUtf8(r.out).trimmed();
}

QString focusTextApp(Client& app) {
    const QString id = app.waitForLine(QStringLiteral("WINDOW "));
    if (id.isNull())
        return {};
    runTool(QStringLiteral("xdotool"), {"windowactivate", "--sync", id});
    waitUntil([&] { return focusedWindow() == id; });
    return id;
}

} // namespace lumetra::test::x11
