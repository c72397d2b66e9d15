#pragma once
// The native command surface: tray, keystrokes, clipboard, accessibility, keep-alive, key store, logs.
// Names, arguments, results and error texts are what the pages rely on.
#include "core/app/keepalive.hpp"
#include "core/app/tray_controller.hpp"
#include "core/ipc/event_bus.hpp"
#include "core/ipc/registry.hpp"
#include "core/platform/platform.hpp"

#include <string>

namespace lumetra::app {

struct NativeCommandDeps {
    platform::Platform platform;
    TrayController& tray;
    KeepAlive& keepAlive;
    ipc::EventBus& bus;
    std::string logDir;
};

void registerNativeCommands(ipc::CommandRegistry& registry, NativeCommandDeps deps);

} // namespace lumetra::app
