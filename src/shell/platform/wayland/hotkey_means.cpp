/*
 * Tells the settings page whether the application grabs its hotkeys (X11) or the compositor has to
 * run a command for them. The registered command combines the session, the current hotkeys and the
 * launcher command anew on each call. The test command overwrites the shared session in place, so
 * later reports follow it when both were given the same object.
 */
#include "shell/platform/wayland/hotkey_means.hpp"

#include "shell/platform/wayland/compositor_shortcuts.hpp"

#include <QCoreApplication>
#include <QFileInfo>
#include <QStandardPaths>

namespace lumetra::shell::wayland_backend {

std::string launcherCommand() {
    const QString self = QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath();
    const QString found = QStandardPaths::findExecutable(QStringLiteral("lumetra"));
    // Both paths are resolved through links first, so a link on the search path that leads to this
    // program counts as a match. The bare name is not used when the search finds a different
    // program.
    if (!found.isEmpty() && QFileInfo(found).canonicalFilePath() == self)
        return "lumetra";
    return self.toStdString();
}

nlohmann::json hotkeyMeans(const Session& session, const nlohmann::json& hotkeyState,
                           const std::string& command) {
    // X11 needs no commands or lines, so those keys are absent from its answer.
    if (session.type == SessionType::X11)
        return {{"means", "grab"}, {"desktop", desktopName(session.desktop)}};
    std::vector<std::pair<std::string, std::string>> accelerators;
    nlohmann::json commands = nlohmann::json::array();
    for (const char* action : {"correct", "lookup"}) {
        // A missing hotkey becomes an empty accelerator, which keeps accelerators and commands at
        // the same length and in the same order.
        accelerators.emplace_back(action, hotkeyState.value(action, std::string()));
        commands.push_back(command + " action " + action);
    }
    return {{"means", "compositor"},
            {"desktop", desktopName(session.desktop)},
            {"commands", commands},
            {"lines", bindingLines(session.desktop, command, accelerators)}};
}

void registerHotkeyMeansCommand(ipc::CommandRegistry& registry, std::shared_ptr<const Session> session,
                                correction::Hotkeys& hotkeys) {
    registry.addSync("desktop.hotkeyMeans", ipc::kMainOnly,
                     [session, &hotkeys](const ipc::Args&) -> ipc::Json {
                         return hotkeyMeans(*session, hotkeys.state(), launcherCommand());
                     });
}

void registerHotkeyMeansTestCommand(ipc::CommandRegistry& registry, std::shared_ptr<Session> session) {
    registry.addSync("test.setDesktopSession", ipc::kMainOnly, [session](const ipc::Args& a) -> ipc::Json {
        // Begins without the process's own variables, so that only the given strings decide the
        // session.
        QProcessEnvironment env;
        const auto given = a.get<nlohmann::json>("environment");
        for (const auto& [name, value] : given.items())
            if (value.is_string())
                env.insert(QString::fromStdString(name), QString::fromStdString(value.get<std::string>()));
        *session = detectSession(env);
        return nullptr;
    });
}

} // namespace lumetra::shell::wayland_backend
