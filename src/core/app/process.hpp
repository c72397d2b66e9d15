#pragma once
// The process facility: ends this process and starts the application again (after an update, the new one).
#include <QStringList>
#include <functional>

namespace lumetra::app {

class Process {
public:
    virtual ~Process() = default;
    // Starts command (a program and its first arguments) followed by the running instance's own options once
    // this process has exited, then asks this process to quit. Throws std::runtime_error when the new
    // process cannot be started.
    virtual void restart(const QStringList& command) = 0;
};

class SystemProcess : public Process {
public:
    // arguments: the options the new process gets; quit: ends this process's event loop. The new process
    // starts once the process awaitedPid ends (0: this one).
    SystemProcess(QStringList arguments, std::function<void()> quit, qint64 awaitedPid = 0);
    void restart(const QStringList& command) override;

private:
    QStringList arguments_;
    std::function<void()> quit_;
    qint64 awaitedPid_;
};

// The options of a command line worth keeping across a restart (--data-dir, --endpoints with their values).
QStringList restartArguments(const QStringList& commandLine);

} // namespace lumetra::app
