/*
 * Delivers events synchronously: emit returns once the callbacks have run, sinks before listeners.
 * Sinks get events of every name, listeners those of the name they registered for.
 */
#include "core/ipc/event_bus.hpp"

#include <vector>

namespace lumetra::ipc {

int EventBus::listen(const std::string& name, Listener listener) {
    // Sinks draw from the same counter, so an id belongs to either a listener or a sink, not both.
    const int id = nextId_++;
    listeners_.emplace(name, std::make_pair(id, std::move(listener)));
    return id;
}

void EventBus::unlisten(int id) {
    // The map is keyed by event name, so the id has to be searched for; an unknown id changes
    // nothing.
    for (auto it = listeners_.begin(); it != listeners_.end(); ++it)
        if (it->second.first == id) {
            listeners_.erase(it);
            return;
        }
}

int EventBus::addSink(Sink sink) {
    const int id = nextId_++;
    sinks_.emplace(id, std::move(sink));
    return id;
}

void EventBus::removeSink(int id) {
    sinks_.erase(id);
}

void EventBus::emit(const std::string& name, const nlohmann::json& payload) {
    // Copies: a listener may add or remove listeners while the event is delivered.
    std::vector<Sink> sinks;
    for (const auto& [id, sink] : sinks_)
        sinks.push_back(sink);
    std::vector<Listener> listeners;
    auto [first, last] = listeners_.equal_range(name);
    for (auto it = first; it != last; ++it)
        listeners.push_back(it->second.second);
    // Working from the copies, a callback removed during delivery still gets this event, and one
    // added waits for the next.
    for (const auto& sink : sinks)
        sink(name, payload);
    for (const auto& listener : listeners)
        listener(payload);
}

// emit does not consult this; the code that forwards a page's event has to ask first.
bool EventBus::mayEmitFrom(platform::WindowLabel window, const std::string& /*name*/) {
    switch (window) {
    case platform::WindowLabel::Main:
        return true;
    case platform::WindowLabel::Popup: // drawn by the core: no page speaks for it
    case platform::WindowLabel::Logs:
        return false;
    }
    return false;
}

} // namespace lumetra::ipc
