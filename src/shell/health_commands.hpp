#pragma once
// What the user must know when their files let them down: the database that cannot be opened or does not
// keep what is written, and a settings file that cannot be read. Commands for the main window (state and the
// two ways out of a damaged database) and the events that follow a change.
#include "core/app/settings_store.hpp"
#include "core/ipc/event_bus.hpp"
#include "core/ipc/registry.hpp"
#include "core/platform/platform.hpp"
#include "core/store/profiles_store.hpp"
#include "core/store/store.hpp"

namespace lumetra::shell {

struct HealthDeps {
    store::Store& store;
    store::ProfilesStore& profiles;
    app::SettingsStore& settings;
    ipc::EventBus& bus;
    platform::Opener* opener;
    std::string dataFolder; // where lumetra.db lives
};

// database.getStatus, database.openFolder, database.startFresh, settings.getProblem; "state:database" on
// every change of the database's status.
void registerHealthCommands(ipc::CommandRegistry& registry, HealthDeps deps);

// Logs once, at start-up, a settings file that cannot be read (it is left as it is).
void reportInvalidSettings(app::SettingsStore& settings);

} // namespace lumetra::shell
