/*
 * Connects command names that the web pages call to the tray, keyboard, accessibility, clipboard,
 * key store, keep-alive and log code. Each handler decodes its arguments, calls one facility and
 * turns a failed result into an exception through orThrow. Handlers that wait are coroutines
 * registered with add; the others use addSync. Reading logs, writing a log record and plain
 * clipboard text are open to all windows, and the rest to the main window only. Platform
 * facilities are looked up when a command runs, not at registration.
 */
#include "core/app/native_commands.hpp"

#include "core/app/api_key.hpp"
#include "core/app/log_file.hpp"
#include "core/base/abort.hpp"
#include "core/base/log.hpp"

namespace lumetra::ipc {
// These specialisations must stand before the first get of their type, since C++ does not allow a
// template to be specialised after it has been instantiated for that type. Both leave the checking
// to the FromJson functions, whose empty result means the value did not fit.
template <> struct ArgDecoder<app::TrayLabels> {
    static constexpr const char* expected = "an object with the nine tray labels";
    static std::optional<app::TrayLabels> decode(const Json& v) { return app::trayLabelsFromJson(v); }
};
template <> struct ArgDecoder<app::TrayProfileEntry> {
    static constexpr const char* expected = "a profile entry with id, langCode and level";
    static std::optional<app::TrayProfileEntry> decode(const Json& v) {
        return app::trayProfileEntryFromJson(v);
    }
};
} // namespace lumetra::ipc

namespace lumetra::app {

namespace {

using ipc::Args;
using ipc::CommandError;
using ipc::Json;
using ipc::orThrow;
using platform::WindowLabel;

// Turns a null facility into a command error that names it. A platform without, say, a keyboard
// can therefore still register every command, and only the calls that need the keyboard fail.
template <class T> T& need(T* facility, const char* what) {
    if (!facility)
        throw CommandError(std::string(what) + " is not available");
    return *facility;
}

// The text is handed on as a C string, so an embedded NUL is refused with its byte position.
void refuseNul(const std::string& text) {
    // The position counts from zero: for the bytes a, b, NUL, c the error reports 2.
    const auto at = text.find('\0');
    if (at != std::string::npos)
        throw CommandError("nul byte found in provided data at position: " + std::to_string(at));
}

LogLevel levelFromName(const std::string& name) {
    if (name == "trace")
        return LogLevel::Trace;
    if (name == "debug")
        return LogLevel::Debug;
    if (name == "warn")
        return LogLevel::Warn;
    if (name == "error")
        return LogLevel::Error;
    // The name "info" arrives here as well, together with any unknown name. The comparison is
    // exact, so "WARN" is logged as Info.
    return LogLevel::Info;
}

} // namespace

void registerNativeCommands(ipc::CommandRegistry& registry, NativeCommandDeps deps) {
    // The handlers capture this copy by value and so keep their own facility pointers after deps
    // is gone; the objects pointed to must outlive the handlers. The tray and the keep-alive are
    // captured by reference under the same condition.
    const platform::Platform p = deps.platform;
    TrayController& tray = deps.tray;
    KeepAlive& keepAlive = deps.keepAlive;

    // Tray.
    registry.addSync("set_tray_status", ipc::kMainOnly, [&tray](const Args& a) -> Json {
        orThrow(tray.setStatus(a.get<std::string>("status")));
        return nullptr;
    });
    registry.addSync("update_tray_profiles", ipc::kMainOnly, [&tray](const Args& a) -> Json {
        auto profiles = a.get<std::vector<TrayProfileEntry>>("profiles");
        auto activeId = a.getNullable<int64_t>("activeId");
        orThrow(tray.updateProfiles(std::move(profiles), activeId));
        return nullptr;
    });
    registry.addSync("set_tray_labels", ipc::kMainOnly, [&tray](const Args& a) -> Json {
        orThrow(tray.setLabels(a.get<TrayLabels>("labels")));
        return nullptr;
    });

    // Keystrokes and accessibility.
    registry.add("simulate_copy", ipc::kMainOnly, [p](const Args&) -> QCoro::Task<Json> {
        orThrow(co_await need(p.keyboard, "keyboard").copy());
        co_return Json();
    });
    registry.add("simulate_paste", ipc::kMainOnly, [p](const Args&) -> QCoro::Task<Json> {
        orThrow(co_await need(p.keyboard, "keyboard").paste({}));
        co_return Json();
    });
    registry.add("ax_read_selection", ipc::kMainOnly, [p](const Args&) -> QCoro::Task<Json> {
        co_return orThrow(co_await need(p.accessibility, "accessibility").readSelection());
    });
    registry.addSync("ax_focused_role", ipc::kMainOnly, [p](const Args&) -> Json {
        return orThrow(need(p.accessibility, "accessibility").focusedRole());
    });
    registry.addSync("ax_replace_selection", ipc::kMainOnly, [p](const Args& a) -> Json {
        orThrow(need(p.accessibility, "accessibility").replaceSelection(a.get<std::string>("text")));
        return nullptr;
    });

    // Clipboard snapshot.
    registry.addSync("cmd_clipboard_save", ipc::kMainOnly, [p](const Args&) -> Json {
        const auto snapshot = need(p.clipboard, "clipboard").save();
        Logger("clipboard")
            .debug("saved " + std::to_string(snapshot.items) +
                   " items, changeCount=" + std::to_string(snapshot.changeCount));
        // The page receives only the two numbers; the saved contents are not sent to it.
        return Json{{"items", snapshot.items}, {"changeCount", snapshot.changeCount}};
    });
    registry.addSync("cmd_clipboard_restore", ipc::kMainOnly,
                     [p](const Args&) -> Json { return orThrow(need(p.clipboard, "clipboard").restore()); });
    registry.addSync("cmd_clipboard_change_count", ipc::kMainOnly,
                     [p](const Args&) -> Json { return need(p.clipboard, "clipboard").changeCount(); });
    registry.addSync("cmd_clipboard_write_transient", ipc::kMainOnly, [p](const Args& a) -> Json {
        const auto text = a.get<std::string>("text");
        // Checked before the write, so a refused text leaves the clipboard as it was.
        refuseNul(text);
        orThrow(need(p.clipboard, "clipboard").writeTransient(text));
        return nullptr;
    });

    // Waits and keep-alive.
    registry.add("proto_sleep", ipc::kMainOnly, [](const Args& a) -> QCoro::Task<Json> {
        const auto ms = a.get<uint64_t>("ms");
        // The limit is applied before the cast to int. Without it 4294967296 would wrap to 0 and
        // the wait would end at once; with it the longest wait is 2147483647 ms, nearly 25 days.
        co_await sleepFor(int(std::min<uint64_t>(ms, INT32_MAX)));
        co_return Json();
    });
    registry.addSync("start_keepalive", ipc::kMainOnly, [&keepAlive](const Args&) -> Json {
        keepAlive.start();
        return nullptr;
    });
    registry.addSync("stop_keepalive", ipc::kMainOnly, [&keepAlive](const Args&) -> Json {
        keepAlive.stop();
        return nullptr;
    });

    // Key store.
    registry.add("get_api_key", ipc::kMainOnly, [p](const Args&) -> QCoro::Task<Json> {
        // With no stored key the page gets an empty string; an error means that the store itself
        // failed or is not available.
        co_return orThrow(co_await getApiKey(need(p.keyStore, "key store")));
    });
    registry.add("save_api_key", ipc::kMainOnly, [p](const Args& a) -> QCoro::Task<Json> {
        // Copied out of the arguments before the coroutine first suspends, so the save does not
        // depend on how long they live.
        const auto key = a.get<std::string>("key");
        orThrow(co_await saveApiKey(need(p.keyStore, "key store"), key));
        co_return Json();
    });

    // Logs.
    registry.addSync("read_logs", ipc::kAllWindows,
                     [dir = deps.logDir](const Args&) -> Json { return orThrow(readLogs(dir)); });
    // The page picks the channel and the level, while "webview" is fixed here and marks the record
    // as coming from a page.
    registry.addSync("log.write", ipc::kAllWindows, [](const Args& a) -> Json {
        Logger(a.get<std::string>("channel"), "webview")
            .write(levelFromName(a.get<std::string>("level")), a.get<std::string>("message"));
        return nullptr;
    });

    // Plain-text clipboard for the pages' copy buttons.
    registry.addSync("clipboard.writeText", ipc::kAllWindows, [p](const Args& a) -> Json {
        need(p.clipboard, "clipboard").writeText(a.get<std::string>("text"));
        return nullptr;
    });
}

} // namespace lumetra::app
