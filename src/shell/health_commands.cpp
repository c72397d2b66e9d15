/*
 * Connects the state of the user's files to the windows: database status changes go out as events,
 * and commands report problems or act on them. The handlers keep pointers, or a copy of d whose
 * references still name the caller's objects, so those objects must outlive the registry and the
 * store's health object.
 */
#include "shell/health_commands.hpp"

#include "core/base/log.hpp"

namespace lumetra::shell {

using ipc::Args;
using ipc::Json;

void registerHealthCommands(ipc::CommandRegistry& registry, HealthDeps d) {
    d.store.health().onChanged = [bus = &d.bus](const Json& status) { bus->emit("state:database", status); };
    registry.addSync("database.getStatus", ipc::kAllWindows,
                     [store = &d.store](const Args&) -> Json { return store->health().status(); });
    registry.addSync("database.openFolder", ipc::kMainOnly, [d](const Args&) -> Json {
        if (!d.opener)
            throw ipc::CommandError("opening folders is not available");
        ipc::orThrow(d.opener->openFolder(d.dataFolder));
        return nullptr;
    });
    // Only a file that failed to open is moved aside; a healthy database is never replaced from here.
    registry.addSync("database.startFresh", ipc::kMainOnly, [d](const Args&) -> Json {
        if (d.store.health().problem() != store::DatabaseHealth::Problem::Unavailable)
            throw ipc::CommandError("the database opened normally; it is not replaced");
        // The move comes first, so the profiles are loaded from the store as it is afterwards.
        const std::string aside = d.store.moveDamagedAside();
        d.profiles.load();
        return Json{{"movedTo", aside}};
    });
    // Answers null when the settings can be read, otherwise the error text.
    registry.addSync("settings.getProblem", ipc::kMainOnly, [settings = &d.settings](const Args&) -> Json {
        auto all = settings->all();
        return all ? Json() : Json(all.error());
    });
}

void reportInvalidSettings(app::SettingsStore& settings) {
    if (auto all = settings.all(); !all)
        Logger("settings").warn(all.error() + "; the defaults are used until it is fixed");
}

} // namespace lumetra::shell
