/*
 * Decides how a key press reaches the application on the current desktop and reports that as JSON
 * for the settings page. hotkeyDelivery() asks in a fixed order: an X11 session grabs keys itself,
 * then a portal that is bound or still binding wins, and what is left falls to the compositor with
 * ready-made command lines. The commands registered here feed it the session, the portal's status
 * and the current hotkeys afresh on each call, so an answer is not cached. The two GNOME commands
 * change the desktop's shortcuts and then return the same report, and a hotkey change is passed on
 * to those shortcuts.
 */
#include "shell/platform/wayland/hotkey_delivery.hpp"

#include "shell/common/paths.hpp"
#include "shell/platform/wayland/compositor_shortcuts.hpp"

#include <QFileInfo>
#include <QStandardPaths>

namespace lumetra::shell::wayland_backend {

namespace {

// These are the keys read from the hotkey state and also the words after "action" on the command
// line, so a name has to match in both places.
constexpr const char* kActions[] = {"correct", "lookup"};

// The command as a POSIX shell reads it (sway's exec and GNOME's command line split on spaces).
std::string shellQuoted(const std::string& word) {
    // A word made of these characters alone means the same to a shell with or without quotes, so
    // it stays readable. An empty word goes on to be quoted, since without quotes it would vanish
    // from the command line.
    if (!word.empty() && word.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                                "0123456789/._-+") == std::string::npos)
        return word;
    std::string out = "'";
    // Nothing can be escaped inside single quotes, so a quote in the word closes the string, adds
    // an escaped quote and opens it again: it's becomes 'it'\''s'.
    for (char c : word)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Keeps the order of kActions. An action missing from the state still gets a pair, with an empty
// accelerator.
GnomeShortcuts::ActionAccelerators acceleratorsOf(const nlohmann::json& hotkeyState) {
    GnomeShortcuts::ActionAccelerators out;
    for (const char* action : kActions)
        out.emplace_back(action, hotkeyState.value(action, std::string()));
    return out;
}

// The null check on gnome has to stay ahead of available(), because the sources may carry no
// GnomeShortcuts. A portal that is still binding counts as taken, so the offer does not appear
// while its answer is pending.
bool gnomeOffered(const Session& session, const PortalStatus& portal, const GnomeShortcuts* gnome) {
    return session.type == SessionType::Wayland && session.desktop == Desktop::Gnome &&
           portal.state != PortalStatus::State::Bound && portal.state != PortalStatus::State::Binding &&
           gnome && gnome->available();
}

} // namespace

std::string launcherCommand() {
    // The launcher beside the core: it hands the action over without loading the application. Found on PATH,
    // it goes by its bare name.
    const QString launcher = launcherPath();
    // Both sides are compared as plain paths, before links are resolved, so a launcher reached
    // under another path is written out in full.
    if (launcher == QStandardPaths::findExecutable(QStringLiteral("lumetra")))
        return "lumetra";
    return shellQuoted(QFileInfo(launcher).canonicalFilePath().toStdString());
}

nlohmann::json hotkeyDelivery(const Session& session, const PortalStatus& portal, const GnomeShortcuts* gnome,
                              const nlohmann::json& hotkeyState, const std::string& command) {
    // The session type is tested before the portal, so on X11 the answer is "grab" whatever state
    // the portal is in.
    if (session.type == SessionType::X11)
        return {{"means", "grab"}, {"desktop", desktopName(session.desktop)}};
    // Binding is reported as "portal" too, with "bound" false, until the portal has answered.
    if (portal.state == PortalStatus::State::Bound || portal.state == PortalStatus::State::Binding)
        return {{"means", "portal"},
                {"desktop", desktopName(session.desktop)},
                {"bound", portal.state == PortalStatus::State::Bound},
                {"triggers", portal.triggers}};
    const auto accelerators = acceleratorsOf(hotkeyState);
    nlohmann::json commands = nlohmann::json::array();
    // With the command "lumetra" this gives "lumetra action correct" and "lumetra action lookup".
    // The command must arrive quoted already, as it is joined here unchanged.
    for (const auto& [action, accelerator] : accelerators)
        commands.push_back(command + " action " + action);
    nlohmann::json means = {{"means", "compositor"},
                            {"desktop", desktopName(session.desktop)},
                            {"portal", portal.state == PortalStatus::State::Refused ? "refused" : "absent"},
                            {"commands", commands},
                            {"lines", bindingLines(session.desktop, command, accelerators)}};
    // The "gnome" key is left out where the offer does not hold, so its presence is itself the
    // sign that the shortcuts can be added.
    if (gnomeOffered(session, portal, gnome))
        means["gnome"] = {{"added", gnome->added()}};
    return means;
}

void registerHotkeyDeliveryCommands(ipc::CommandRegistry& registry, HotkeyDeliverySources sources,
                                    hotkey::Hotkeys& hotkeys) {
    // The lambda holds hotkeys by reference and the GNOME object by plain pointer, so both have to
    // live as long as the registry that keeps the handlers.
    auto means = [sources, &hotkeys] {
        return hotkeyDelivery(*sources.session, sources.portal(), sources.gnome, hotkeys.state(),
                              launcherCommand());
    };
    registry.addSync("desktop.hotkeyMeans", ipc::kMainOnly,
                     [means](const ipc::Args&) -> ipc::Json { return means(); });
    registry.addSync(
        "desktop.addGnomeShortcuts", ipc::kMainOnly,
        [sources, &hotkeys, means](const ipc::Args&) -> ipc::Json {
            // The conditions are checked again here, since the portal may have bound the keys
            // after the page was drawn.
            if (!gnomeOffered(*sources.session, sources.portal(), sources.gnome))
                throw ipc::CommandError("GNOME's keyboard shortcuts are not offered on this desktop");
            if (auto added = sources.gnome->add(acceleratorsOf(hotkeys.state()), launcherCommand()); !added)
                throw ipc::CommandError(added.error());
            return means();
        });
    registry.addSync("desktop.removeGnomeShortcuts", ipc::kMainOnly,
                     [sources, means](const ipc::Args&) -> ipc::Json {
                         // Removal does not ask gnomeOffered(), so shortcuts added earlier can
                         // still be taken out once a portal has bound the keys.
                         if (sources.gnome)
                             if (auto removed = sources.gnome->remove(); !removed)
                                 throw ipc::CommandError(removed.error());
                         return means();
                     });
    // The result is dropped because a hotkey change has no caller waiting for it here.
    if (sources.gnome)
        hotkeys.onChanged([gnome = sources.gnome, &hotkeys] {
            (void)gnome->follow(acceleratorsOf(hotkeys.state()), launcherCommand());
        });
}

void registerHotkeyDeliveryTestCommand(ipc::CommandRegistry& registry, std::shared_ptr<Session> session,
                                       std::shared_ptr<PortalStatus> portal) {
    registry.addSync(
        "test.setDesktopSession", ipc::kMainOnly, [session, portal](const ipc::Args& a) -> ipc::Json {
            // Starts empty rather than from the process's own environment, so detection depends on
            // the given variables alone.
            QProcessEnvironment env;
            const auto given = a.get<nlohmann::json>("environment");
            for (const auto& [name, value] : given.items())
                if (value.is_string())
                    env.insert(QString::fromStdString(name),
                               QString::fromStdString(value.get<std::string>()));
            *session = detectSession(env);
            const auto state = a.getOptional<std::string>("portal").value_or("");
            *portal = {};
            // The status was reset just above, so a missing or unknown word leaves the portal
            // absent.
            if (state == "bound")
                *portal = {PortalStatus::State::Bound,
                           {},
                           {{"correct", "Ctrl+Shift+C"}, {"lookup", "Ctrl+Shift+E"}}};
            else if (state == "binding")
                portal->state = PortalStatus::State::Binding;
            else if (state == "refused")
                *portal = {
                    PortalStatus::State::Refused, "BindShortcuts: the user cancelled (response 1)", {}};
            return nullptr;
        });
}

} // namespace lumetra::shell::wayland_backend
