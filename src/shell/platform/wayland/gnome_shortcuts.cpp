// The keyfile backend is GIO's own, for tests and serve mode.
#define G_SETTINGS_ENABLE_BACKEND
#include <gio/gio.h>
#include <gio/gsettingsbackend.h>

#include "shell/platform/wayland/gnome_shortcuts.hpp"

#include "shell/platform/linux/accelerator.hpp"

#include <algorithm>
#include <memory>

namespace lumetra::shell::wayland_backend {

namespace {

// The first schema has a fixed path and holds the list of entry paths. The second describes one
// entry and has no path of its own, so opening it requires one. GNOME reads just the entries whose
// paths are in the list.
constexpr const char* kListSchema = "org.gnome.settings-daemon.plugins.media-keys";
constexpr const char* kEntrySchema = "org.gnome.settings-daemon.plugins.media-keys.custom-keybinding";
constexpr const char* kListKey = "custom-keybindings";
constexpr const char* kActions[] = {"correct", "lookup"};

// The path is what identifies our entries later, so it must stay the same between runs. The action
// "correct" gives a path ending in "custom-keybindings/lumetra-correct/"; GSettings requires the
// slash at both ends.
std::string pathOf(const std::string& action) {
    return "/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/lumetra-" + action + "/";
}

struct Unref {
    void operator()(void* p) const { g_object_unref(p); }
};
using SettingsPtr = std::unique_ptr<GSettings, Unref>;

// Returns a reference that the caller must release, or null when the schema is not installed.
// Asking first matters because GIO ends the process when g_settings_new() is given an unknown
// schema.
GSettingsSchema* lookup(const char* id) {
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    return source ? g_settings_schema_source_lookup(source, id, TRUE) : nullptr;
}

SettingsPtr open(const char* schemaId, GSettingsBackend* backend, const char* path = nullptr) {
    GSettingsSchema* schema = lookup(schemaId);
    if (!schema)
        return nullptr;
    // A null backend selects the user's normal settings, and a null path the one fixed in the
    // schema. The settings object holds its own reference to the schema, so ours can be released
    // right after.
    SettingsPtr settings(g_settings_new_full(schema, backend, path));
    g_settings_schema_unref(schema);
    return settings;
}

std::vector<std::string> readList(GSettings* list) {
    std::vector<std::string> out;
    gchar** paths = g_settings_get_strv(list, kListKey);
    for (gchar** p = paths; p && *p; ++p)
        out.emplace_back(*p);
    g_strfreev(paths);
    return out;
}

bool writeList(GSettings* list, const std::vector<std::string>& paths) {
    // GIO expects an array of C strings ended by a null pointer. The pointers borrow from paths,
    // which outlives the call. An empty list is valid and leaves just the terminator.
    std::vector<const gchar*> raw;
    for (const auto& p : paths)
        raw.push_back(p.c_str());
    raw.push_back(nullptr);
    return g_settings_set_strv(list, kListKey, raw.data());
}

bool ours(const std::string& path) {
    return std::any_of(std::begin(kActions), std::end(kActions),
                       [&path](const char* action) { return path == pathOf(action); });
}

const Error kNotWritable{"GNOME's keyboard shortcut settings cannot be written"};

} // namespace

// Translates an accelerator into GNOME's notation: Control and Shift with keysym c become
// "<Control><Shift>c". An empty string means that it could not be parsed, and add() relies on that
// to drop the entry.
std::string gnomeBinding(const std::string& accelerator) {
    const auto parsed = linux_backend::parseAccelerator(accelerator);
    if (!parsed)
        return {};
    std::string binding;
    for (auto [bit, name] : {std::pair{linux_backend::kModControl, "<Control>"},
                             {linux_backend::kModAlt, "<Alt>"},
                             {linux_backend::kModShift, "<Shift>"},
                             {linux_backend::kModSuper, "<Super>"}})
        if (parsed.value().modifiers & bit)
            binding += name;
    return binding + parsed.value().keysym;
}

GnomeShortcuts::GnomeShortcuts(std::function<std::string(const std::string&)> name,
                               const std::string& keyfile)
    : name_(std::move(name)),
      backend_(keyfile.empty() ? nullptr : g_keyfile_settings_backend_new(keyfile.c_str(), "/", nullptr)) {
    // Both schemas are required. The loop stops at the first one missing, which leaves available_
    // false; if it went on, a later hit would overwrite that result.
    for (const char* id : {kListSchema, kEntrySchema}) {
        GSettingsSchema* schema = lookup(id);
        available_ = schema != nullptr;
        if (!schema)
            break;
        g_settings_schema_unref(schema);
    }
}

GnomeShortcuts::~GnomeShortcuts() {
    if (backend_)
        g_object_unref(backend_);
}

bool GnomeShortcuts::added() const {
    if (!available_)
        return false;
    const auto list = open(kListSchema, backend_);
    const auto paths = readList(list.get());
    // One listed entry is enough, so this is also true when just one of the two actions is bound.
    return std::any_of(paths.begin(), paths.end(), ours);
}

Result<void> GnomeShortcuts::add(const ActionAccelerators& accelerators, const std::string& command) {
    if (!available_)
        return Error{"GNOME's keyboard shortcut settings are not installed"};
    const auto list = open(kListSchema, backend_);
    // Read, change only our entries, write back: the user's own shortcuts stay in their order.
    std::vector<std::string> paths = readList(list.get());
    // This copy lets the list be written only when its content has changed. Changing the keys of
    // an entry that is already listed touches the entry alone.
    const std::vector<std::string> before = paths;
    for (const auto& [action, accelerator] : accelerators) {
        const std::string path = pathOf(action);
        const std::string binding = gnomeBinding(accelerator);
        auto listed = std::find(paths.begin(), paths.end(), path);
        const auto entry = open(kEntrySchema, backend_, path.c_str());
        if (binding.empty()) {
            // Keys GNOME cannot take: no shortcut rather than a wrong one.
            if (listed != paths.end())
                paths.erase(listed);
            // Removing the path from the list is not enough, because the entry's values are stored
            // separately and would remain in the settings.
            for (const char* key : {"name", "command", "binding"})
                g_settings_reset(entry.get(), key);
            continue;
        }
        const std::string exec = command + " action " + action;
        // The entry is filled before its path enters the list, so GNOME does not find a listed
        // shortcut without a command or keys. The || chain stops at the first refused write, and
        // the list is then left unwritten.
        if (!g_settings_set_string(entry.get(), "name", name_(action).c_str()) ||
            !g_settings_set_string(entry.get(), "command", exec.c_str()) ||
            !g_settings_set_string(entry.get(), "binding", binding.c_str()))
            return kNotWritable;
        if (listed == paths.end())
            paths.push_back(path);
    }
    if (paths != before && !writeList(list.get(), paths))
        return kNotWritable;
    // Writes may still be queued inside GIO when the setters return. This waits until they have
    // reached the backend.
    g_settings_sync();
    return {};
}

Result<void> GnomeShortcuts::follow(const ActionAccelerators& accelerators, const std::string& command) {
    // Keeps existing shortcuts in step with changed accelerators, but never creates them for a
    // user who has not added any. If one action is listed, add() sets up every action passed in.
    if (!added())
        return {};
    return add(accelerators, command);
}

Result<void> GnomeShortcuts::remove() {
    if (!available_)
        return {};
    const auto list = open(kListSchema, backend_);
    std::vector<std::string> paths = readList(list.get());
    // remove_if keeps the remaining paths in order: from {a, ours, b} the user's a and b stay as
    // they were. Whether anything matched has to be noted before the erase, which invalidates the
    // iterator.
    const auto kept = std::remove_if(paths.begin(), paths.end(), ours);
    const bool any = kept != paths.end();
    paths.erase(kept, paths.end());
    // The entries are reset even if none was listed, which clears values left by an add() that did
    // not get as far as the list.
    for (const char* action : kActions) {
        const auto entry = open(kEntrySchema, backend_, pathOf(action).c_str());
        for (const char* key : {"name", "command", "binding"})
            g_settings_reset(entry.get(), key);
    }
    if (any && !writeList(list.get(), paths))
        return kNotWritable;
    g_settings_sync();
    return {};
}

} // namespace lumetra::shell::wayland_backend
