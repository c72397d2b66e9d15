#pragma once
// Events between the core and every window: each emitted event reaches all windows and all core listeners.
#include "core/platform/platform.hpp"

#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

namespace lumetra::ipc {

class EventBus {
public:
    using Listener = std::function<void(const nlohmann::json& payload)>;
    using Sink = std::function<void(const std::string& name, const nlohmann::json& payload)>;

    int listen(const std::string& name, Listener listener);
    void unlisten(int id);
    // Pages are sinks: they receive every event.
    int addSink(Sink sink);
    void removeSink(int id);

    void emit(const std::string& name, const nlohmann::json& payload = nullptr);

    // Whether a page of that window may emit the event: the main window any, the logs window none (the
    // popup has no page).
    static bool mayEmitFrom(platform::WindowLabel window, const std::string& name);

private:
    int nextId_ = 1;
    std::multimap<std::string, std::pair<int, Listener>> listeners_;
    std::map<int, Sink> sinks_;
};

} // namespace lumetra::ipc
