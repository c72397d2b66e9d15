#include "core/app/process.hpp"

#include <QCoreApplication>
#include <QProcess>
#include <stdexcept>

namespace lumetra::app {

SystemProcess::SystemProcess(QStringList arguments, std::function<void()> quit, qint64 awaitedPid)
    : arguments_(std::move(arguments)), quit_(std::move(quit)),
      awaitedPid_(awaitedPid ? awaitedPid : QCoreApplication::applicationPid()) {}

void SystemProcess::restart(const QStringList& command) {
    // The new instance must not meet this one: it would forward its arguments to it and exit. A small shell
    // waits for this process to end, then becomes the new one; every value is passed as a separate argument.
    QStringList args{"-c",
                     "pid=$1; shift; while kill -0 \"$pid\" 2>/dev/null; do sleep 0.1; done; exec \"$@\"",
                     "lumetra-restart", QString::number(awaitedPid_)};
    args += command;
    args += arguments_;
    if (!QProcess::startDetached("/bin/sh", args))
        throw std::runtime_error("could not start the new version of Lumetra");
    if (quit_)
        quit_();
}

QStringList restartArguments(const QStringList& commandLine) {
    QStringList kept;
    for (int i = 1; i < commandLine.size(); ++i) {
        const QString& arg = commandLine[i];
        if ((arg == "--data-dir" || arg == "--endpoints") && i + 1 < commandLine.size()) {
            kept << arg << commandLine[i + 1];
            ++i;
        }
    }
    return kept;
}

} // namespace lumetra::app
