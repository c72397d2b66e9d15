/*
 * Turns start at login on and off by writing or removing one desktop file, and answers whether it
 * is on by reading that file again. No flag is kept in memory, so a change made by the desktop or
 * by hand shows up at the next query. Switching on builds the text first, then makes the folder,
 * then writes; each outcome is logged and the fresh state is published. The two commands at the
 * end expose this to the main window.
 */
#include "core/app/autostart.hpp"

#include "core/base/log.hpp"

#include <QDir>
#include <QFile>
#include <QSaveFile>

namespace lumetra::app {

namespace {
const Logger kLog("autostart");

// An Exec argument: quoted when it holds more than plain path characters, with the quoting's own escapes,
// and then the string value's escape of every backslash.
std::optional<std::string> execArgument(const std::string& path) {
    // An empty path does not count as plain, so it is written as a pair of quotes and still forms
    // an argument.
    const bool plain =
        !path.empty() && path.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                                "0123456789/._+-") == std::string::npos;
    std::string out;
    if (!plain)
        out += '"';
    for (char c : path) {
        if (c == '\n' || c == '\r' || c == '\0')
            return std::nullopt;
        // Two layers of escaping meet here: a quote mark gets two backslashes in front, and a
        // single backslash becomes four. A percent sign is doubled because Exec reads it as the
        // start of a field code, so /opt/my app/50% is written as "/opt/my app/50%%".
        if (c == '"' || c == '`' || c == '$')
            out += std::string("\\\\") + c; // the quoting's backslash, itself escaped
        else if (c == '\\')
            out += "\\\\\\\\";
        else if (c == '%')
            out += "%%";
        else
            out += c;
    }
    if (!plain)
        out += '"';
    return out;
}

bool skippedByDesktop(const QString& text) {
    for (const QString& raw : text.split(QLatin1Char('\n'))) {
        // Trimming lets a line that ends in a carriage return match too.
        const QString line = raw.trimmed();
        if (line == QLatin1String("Hidden=true") || line == QLatin1String("X-GNOME-Autostart-enabled=false"))
            return true;
    }
    return false;
}
} // namespace

Result<std::string> autostartEntry(const std::string& launcher) {
    const auto exec = execArgument(launcher);
    if (!exec)
        return Error{"the launcher's path cannot be written into an autostart entry"};
    // Once the launcher is gone (the package removed, the build deleted) the desktop skips the entry.
    std::string tryExec;
    // TryExec is a plain string value and not a command line, so it takes only the string escape:
    // one backslash becomes two here but four in Exec, with no quotes and no doubled percent.
    for (char c : launcher)
        tryExec += c == '\\' ? std::string("\\\\") : std::string(1, c);
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Lumetra\n"
           "Comment=Corrects what you write in a language you are learning\n"
           "Exec=" +
           *exec +
           "\n"
           "TryExec=" +
           tryExec +
           "\n"
           "Icon=dev.lumetra.app\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

Autostart::Autostart(AutostartDeps deps) : deps_(std::move(deps)) {}

std::string Autostart::entryPath() const {
    return deps_.folder + "/" + kAutostartFileName;
}

bool Autostart::enabled() const {
    QFile file(QString::fromStdString(entryPath()));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    return !skippedByDesktop(QString::fromUtf8(file.readAll()));
}

Result<void> Autostart::setEnabled(bool on) {
    const QString path = QString::fromStdString(entryPath());
    Result<void> result;
    if (on) {
        auto entry = autostartEntry(deps_.launcher);
        // QSaveFile writes to a temporary file and replaces the target on commit, so a failed
        // write leaves an earlier entry as it was.
        QSaveFile file(path);
        if (!entry)
            result = Error{entry.error()};
        else if (!QDir().mkpath(QString::fromStdString(deps_.folder)))
            result = Error{"could not write " + entryPath() + ": its folder cannot be made"};
        else if (!file.open(QIODevice::WriteOnly) ||
                 file.write(QByteArray::fromStdString(entry.value())) < 0 || !file.commit())
            result = Error{"could not write " + entryPath() + ": " + file.errorString().toStdString()};
    } else {
        QFile file(path);
        // An entry that is already gone counts as switched off, not as a failure.
        if (file.exists() && !file.remove())
            result = Error{"could not remove " + entryPath() + ": " + file.errorString().toStdString()};
    }
    if (result)
        kLog.info(on ? "start at login switched on" : "start at login switched off");
    else
        kLog.error(result.error());
    // Published after a failure too: the snapshot reads the file again, so listeners get the real
    // state and not the requested one.
    if (deps_.publish)
        deps_.publish(snapshot());
    return result;
}

nlohmann::json Autostart::snapshot() const {
    return {{"enabled", enabled()},
            {"trayNeedsExtension", deps_.trayNeedsExtension && deps_.trayNeedsExtension()}};
}

void registerAutostartCommands(ipc::CommandRegistry& registry, Autostart& autostart) {
    using ipc::Args;
    using ipc::Json;
    // The handlers hold a reference, so the Autostart object must live as long as they can be
    // called.
    registry.addSync("autostart.getState", ipc::kMainOnly,
                     [&autostart](const Args&) -> Json { return autostart.snapshot(); });
    registry.addSync("autostart.setEnabled", ipc::kMainOnly, [&autostart](const Args& a) -> Json {
        ipc::orThrow(autostart.setEnabled(a.get<bool>("enabled")));
        return autostart.snapshot();
    });
}

} // namespace lumetra::app
