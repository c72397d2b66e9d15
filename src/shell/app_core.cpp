#include "shell/app_core.hpp"

#include "core/app/native_commands.hpp"
#include "core/base/build_config.hpp"

namespace lumetra::shell {

using ipc::Args;
using ipc::Json;

namespace {
template <class T> T orThrow(Result<T> result) {
    if (!result)
        throw ipc::CommandError(result.error());
    return std::move(result.value());
}
inline void orThrow(Result<void> result) {
    if (!result)
        throw ipc::CommandError(result.error());
}
} // namespace

AppCore::AppCore(const Paths& paths, platform::Platform platform, Channels& channels)
    : paths_(paths), platform_(platform), registry_(channels.registry), bus_(channels.bus),
      tray_(*platform.tray, *platform.windows,
            [this](std::string event, nlohmann::json payload) { bus_.emit(event, payload); }),
      keepAlive_([this] { bus_.emit("keepalive-ping"); }), settings_(paths.data.toStdString()),
      localStorage_(paths.data.toStdString()) {
    app::registerNativeCommands(registry_, app::NativeCommandDeps{platform_, tray_, keepAlive_, bus_,
                                                                   paths_.logs.toStdString()});
    registerAppCommands();
}

void AppCore::registerAppCommands() {
    registry_.addSync("app.info", ipc::kAllWindows, [this](const Args&) -> Json {
        return Json{{"name", buildConfig().productName},
                    {"version", buildConfig().version},
                    {"platform", platform_.os.platform},
                    {"osVersion", platform_.os.version},
                    {"arch", platform_.os.arch},
                    {"locale", platform_.os.locale}};
    });
    // Settings and web storage are shared by every window; each write is on disk before it returns.
    registry_.addSync("settings.get", ipc::kAllWindows,
                      [this](const Args& a) -> Json { return orThrow(settings_.get(a.get<std::string>("key"))); });
    registry_.addSync("settings.set", ipc::kMainOnly, [this](const Args& a) -> Json {
        orThrow(settings_.set(a.get<std::string>("key"), a.raw().value("value", Json())));
        return nullptr;
    });
    registry_.addSync("localStorage.getItem", ipc::kAllWindows, [this](const Args& a) -> Json {
        auto value = orThrow(localStorage_.getItem(a.get<std::string>("key")));
        return value ? Json(*value) : Json();
    });
    registry_.addSync("localStorage.setItem", ipc::kMainOnly, [this](const Args& a) -> Json {
        orThrow(localStorage_.setItem(a.get<std::string>("key"), a.get<std::string>("value")));
        return nullptr;
    });
    registry_.addSync("localStorage.removeItem", ipc::kMainOnly, [this](const Args& a) -> Json {
        orThrow(localStorage_.removeItem(a.get<std::string>("key")));
        return nullptr;
    });
}

} // namespace lumetra::shell
