#pragma once
// Helpers of the X11 backend tests: event-loop waits with deadlines and the outside X clients they drive.
#include "support/test_support.hpp"

#include <QProcess>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

namespace lumetra::test::x11 {

using lumetra::test::waitUntil;

struct ToolResult {
    int exitCode = -1; // -1: did not finish in time
    QByteArray out;
};
// Runs a program to its end while the event loop keeps running (it may ask us for the clipboard).
ToolResult runTool(const QString& program, const QStringList& args, const QByteArray& input = {},
                   int ms = 5000);

// The clipboard's targets as another client sees them.
QStringList clipboardTargets();
// One target's bytes as another client reads them; exit code -1/1 when there is none.
ToolResult clipboardRead(const QString& target);

// An outside client we started; killed by its PID at the end.
class Client {
public:
    // input: written to its standard input, which is then closed.
    Client(const QString& program, const QStringList& args, const QByteArray& env = {},
           const QByteArray& input = {});
    ~Client();
    // Waits for a line of output starting with prefix; the rest of that line, or a null string.
    QString waitForLine(const QString& prefix, int ms = 10000);
    // The rest of the last line seen with this prefix (after waiting for newer output).
    QString lastLine(const QString& prefix) const;
    bool waitForLineEqual(const QString& prefix, const QString& rest, int ms = 10000);
    qint64 pid() const { return process_->processId(); }

private:
    void readLines();
    std::unique_ptr<QProcess> process_;
    QStringList lines_;
    QByteArray partial_;
};

// The text application: a line edit holding text, all selected unless a range is given.
std::unique_ptr<Client> startTextApp(const QString& text, bool accessible, int from = -1, int to = -1);
// Hands it the keyboard focus; its X window id.
QString focusTextApp(Client& app);
QString focusedWindow();

} // namespace lumetra::test::x11
