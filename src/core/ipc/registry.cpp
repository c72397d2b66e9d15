/*
 * Keeps commands by name and runs them for a calling window. A call passes three checks in order:
 * the command exists, the window is allowed, and the arguments form a JSON object. The handler is
 * then awaited and its value wrapped in an envelope; a failed check or a standard exception from
 * the handler becomes a logged error envelope instead. Synchronous handlers are wrapped as
 * coroutines, so both kinds take the same path.
 */
#include "core/ipc/registry.hpp"

#include "core/base/log.hpp"

namespace lumetra::ipc {

namespace {
const Logger kLog("ipc");

// The page only sees the envelope; the log keeps which command failed and why.
Json failure(const std::string& command, const std::string& text) {
    kLog.warn("command " + command + " failed: " + text);
    return errorEnvelope(text);
}
} // namespace

std::string argumentErrorText(const std::string& command, const std::string& key,
                              const std::string& expected) {
    return "invalid args `" + key + "` for command `" + command + "`: expected " + expected;
}

std::string missingCommandText(const std::string& command) {
    return "command " + command + " not found";
}

std::string forbiddenCommandText(const std::string& command, WindowLabel caller) {
    return "command " + command + " is not allowed in the " + platform::windowLabelName(caller) + " window";
}

Json okEnvelope(Json value) {
    return Json{{"ok", true}, {"value", std::move(value)}};
}
Json errorEnvelope(const std::string& text) {
    return Json{{"ok", false}, {"error", text}};
}

void CommandRegistry::add(const std::string& name, WindowSet allowed, Handler handler) {
    // Adding a name again replaces both its handler and its allowed windows.
    commands_[name] = Command{std::move(allowed), std::move(handler)};
}

void CommandRegistry::addSync(const std::string& name, WindowSet allowed, SyncHandler handler) {
    // The captured handler lives in the lambda object, not in the coroutine frame, so the lambda
    // must outlive the task; invoke holds its copy while it awaits.
    add(name, std::move(allowed),
        [handler = std::move(handler)](const Args& args) -> QCoro::Task<Json> { co_return handler(args); });
}

std::vector<std::string> CommandRegistry::names() const {
    std::vector<std::string> out;
    for (const auto& [name, command] : commands_)
        out.push_back(name);
    return out;
}

QCoro::Task<Json> CommandRegistry::invoke(WindowLabel caller, std::string name, std::string argsJson) {
    auto it = commands_.find(name);
    if (it == commands_.end())
        co_return failure(name, missingCommandText(name));
    if (!it->second.allowed.count(caller))
        co_return failure(name, forbiddenCommandText(name, caller));
    // Parsing runs outside the try block, so exceptions are turned off and bad text gives a
    // discarded value. Empty text counts as {}, while "null" or "[1]" is refused.
    Json args = Json::parse(argsJson.empty() ? "{}" : argsJson, nullptr, false);
    if (args.is_discarded() || !args.is_object())
        co_return failure(name, "invalid args for command `" + name + "`: expected a JSON object");
    // Copy the handler: a command may replace registrations while it runs.
    Handler handler = it->second.handler;
    try {
        // The temporary Args lasts until the whole co_await expression ends, so the handler's
        // reference stays valid while it is suspended.
        co_return okEnvelope(co_await handler(Args(name, std::move(args))));
    } catch (const std::exception& e) {
        co_return failure(name, e.what());
    }
}

} // namespace lumetra::ipc
