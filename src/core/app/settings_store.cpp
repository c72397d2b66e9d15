/*
 * Reads and writes the settings file by way of one table that gives each key its kind, default and
 * limits. A read takes the parsed object from file(), which parses again only when the file's
 * stamp differs, and passes the stored value through effectiveValue. A write is checked first,
 * then applied to a copy, saved, and only after that kept in memory. The mutex covers the kept
 * object and its stamp; logging and the change callback come after it is released.
 */
#include "core/app/settings_store.hpp"

#include "core/base/json_file.hpp"
#include "core/base/log.hpp"

#include <algorithm>

namespace lumetra::app {

namespace {

using nlohmann::json;

enum class Kind { Text, Bool, Choice, TextList, Integer };

// choices counts only for Choice, min and max only for Integer. An Integer row without a range
// would accept nothing but 0.
struct KeyInfo {
    const char* key;
    Kind kind;
    json defaultValue; // null: unset until written
    std::vector<std::string> choices;
    const char* channel;
    const char* logMessage; // nullptr: written silently
    int min = 0;            // Integer: the accepted range
    int max = 0;
};

// Built on first use and never changed, so the pointers findKey hands out stay valid. The row
// order is also the order of keys().
const std::vector<KeyInfo>& keyTable() {
    static const std::vector<KeyInfo> table{
        {"hotkey", Kind::Text, kDefaultHotkey, {}, "hotkey", "saved"},
        {"lookupHotkey", Kind::Text, kDefaultLookupHotkey, {}, "hotkey", "saved lookup"},
        {"chatAction", Kind::Choice, kDefaultChatAction, {"ask", "translate", "check"}, "settings", nullptr},
        {"provider", Kind::Text, kDefaultProvider, {}, "settings", "saved provider"},
        {"model", Kind::Text, kDefaultModel, {}, "settings", "saved model"},
        {"interfaceLanguage", Kind::Choice, nullptr, {"en", "ru"}, "settings", "saved interfaceLanguage"},
        {"showPopup", Kind::Bool, true, {}, "settings", "saved showPopup"},
        {"autoPaste", Kind::Bool, true, {}, "settings", "saved autoPaste"},
        {"preferOwnKey", Kind::Bool, false, {}, "settings", "saved preferOwnKey"},
        {"autoCheckUpdates", Kind::Bool, true, {}, "settings", "saved autoCheckUpdates"},
        {"autoDownloadUpdates", Kind::Bool, true, {}, "settings", "saved autoDownloadUpdates"},
        {"autoApplyUpdates", Kind::Bool, false, {}, "settings", "saved autoApplyUpdates"},
        {"dismissedUpdateVersion", Kind::Text, nullptr, {}, "settings", "saved dismissedUpdateVersion"},
        {"terminalApps", Kind::TextList, json::array(), {}, "settings", "saved terminalApps"},
        {"localBaseUrl", Kind::Text, kDefaultLocalBaseUrl, {}, "settings", "saved localBaseUrl"},
        {"localModel", Kind::Text, "", {}, "settings", "saved localModel"},
        {"localTimeoutSeconds",
         Kind::Integer,
         kDefaultLocalTimeoutSeconds,
         {},
         "settings",
         "saved localTimeoutSeconds",
         10,
         900},
    };
    return table;
}

const KeyInfo* findKey(const std::string& key) {
    for (const auto& info : keyTable()) {
        if (key == info.key)
            return &info;
    }
    return nullptr;
}

// An empty list passes; a single element that is not a string rejects the whole list.
bool isTextList(const json& value) {
    return value.is_array() &&
           std::all_of(value.begin(), value.end(), [](const json& v) { return v.is_string(); });
}

// Compared as 64-bit, since 4294967416 cut to 32 bits would pass as 120. For localTimeoutSeconds
// 10 and 900 pass, 9 and 901 fail, and so does 60.0, which is not an integer in JSON terms.
bool isInRange(const KeyInfo& info, const json& value) {
    return value.is_number_integer() && value.get<int64_t>() >= info.min && value.get<int64_t>() <= info.max;
}

bool isChoice(const KeyInfo& info, const json& value) {
    return value.is_string() && std::find(info.choices.begin(), info.choices.end(),
                                          value.get<std::string>()) != info.choices.end();
}

// A stored value of the wrong shape reads like an unset one.
json effectiveValue(const KeyInfo& info, const json& stored) {
    // Null fits no kind, so a missing key takes the same way to the default as a wrong value. A
    // stored chatAction of "sing" reads as "ask", while the file keeps what it has.
    switch (info.kind) {
    case Kind::Text:
        return stored.is_string() ? stored : info.defaultValue;
    case Kind::Bool:
        return stored.is_boolean() ? stored : info.defaultValue;
    case Kind::Choice:
        return isChoice(info, stored) ? stored : info.defaultValue;
    case Kind::TextList:
        return isTextList(stored) ? stored : info.defaultValue;
    case Kind::Integer:
        return isInRange(info, stored) ? stored : info.defaultValue;
    }
    return info.defaultValue;
}

std::string choiceList(const KeyInfo& info) {
    std::string text;
    for (const auto& choice : info.choices)
        text += (text.empty() ? "" : ", ") + choice;
    return text;
}

// Null passes for every kind because it clears the key. The other checks match those of
// effectiveValue, so an accepted value reads back unchanged.
std::optional<std::string> typeError(const KeyInfo& info, const json& value) {
    if (value.is_null())
        return std::nullopt;
    switch (info.kind) {
    case Kind::Text:
        if (!value.is_string())
            return std::string("setting ") + info.key + " must be a string";
        break;
    case Kind::Bool:
        if (!value.is_boolean())
            return std::string("setting ") + info.key + " must be a boolean";
        break;
    case Kind::Choice:
        if (!isChoice(info, value))
            return std::string("setting ") + info.key + " must be one of " + choiceList(info);
        break;
    case Kind::TextList:
        if (!isTextList(value))
            return std::string("setting ") + info.key + " must be a list of strings";
        break;
    case Kind::Integer:
        if (!isInRange(info, value))
            return std::string("setting ") + info.key + " must be a whole number from " +
                   std::to_string(info.min) + " to " + std::to_string(info.max);
        break;
    }
    return std::nullopt;
}

std::string unknownKey(const std::string& key) {
    return "unknown setting: " + key;
}

} // namespace

SettingsStore::SettingsStore(std::string dataDir) : path_(std::move(dataDir) + "/" + kSettingsFileName) {}

std::vector<std::string> SettingsStore::keys() {
    std::vector<std::string> names;
    for (const auto& info : keyTable())
        names.emplace_back(info.key);
    return names;
}

// Uses the overloads that report errors instead of throwing. A file that vanishes between the two
// calls gives no stamp, like one that was never there.
std::optional<SettingsStore::Stamp> SettingsStore::stamp() const {
    std::error_code error;
    const auto modified = std::filesystem::last_write_time(path_, error);
    if (error)
        return std::nullopt;
    const auto size = std::filesystem::file_size(path_, error);
    if (error)
        return std::nullopt;
    return Stamp{modified, size};
}

Result<const json*> SettingsStore::file() {
    // Taken before the read: if the file changes meanwhile, the kept stamp is the older one and
    // the next call reads again. Two absent stamps are equal, so a missing file is not retried
    // each time.
    const auto now = stamp();
    if (!file_ || now != fileStamp_) {
        // Dropped first, so a failed read leaves nothing to serve and the next call tries again
        // even with the same stamp.
        file_.reset();
        auto read = readJsonObjectFile(path_);
        if (!read)
            return Error{read.error()};
        file_ = std::move(read.value());
        fileStamp_ = now;
    }
    // Points into file_, so it holds only until the next file() or set(), and only under the lock.
    return &*file_;
}

Result<json> SettingsStore::get(const std::string& key) {
    const KeyInfo* info = findKey(key);
    if (!info)
        return Error{unknownKey(key)};
    std::lock_guard lock(mutex_);
    auto object = file();
    if (!object)
        return Error{object.error()};
    auto it = object.value()->find(key);
    return effectiveValue(*info, it == object.value()->end() ? json() : *it);
}

Result<void> SettingsStore::set(const std::string& key, const json& value) {
    const KeyInfo* info = findKey(key);
    if (!info)
        return Error{unknownKey(key)};
    // Checked before the file is touched, so a refused value changes nothing on disk or in memory.
    if (auto error = typeError(*info, value))
        return Error{*error};
    // Declared outside the block so that it outlives the lock. The callback below may then call
    // get or set, which would deadlock if the mutex were still held.
    json now;
    {
        std::lock_guard lock(mutex_);
        auto current = file();
        if (!current)
            return Error{current.error()};
        // The whole object is written back, so keys this version does not know are kept.
        json object = *current.value();
        // Erased rather than stored as null, so the key follows its default again.
        if (value.is_null())
            object.erase(key);
        else
            object[key] = value;
        // On failure the kept object is still the one from before the write.
        if (auto saved = writeJsonFile(path_, object); !saved)
            return saved;
        file_ = std::move(object);
        // Stamped after the write, so the next read does not parse the store's own output again.
        fileStamp_ = stamp();
        // For a cleared key this is the default: null for autoPaste gives listeners true.
        now = effectiveValue(*info, value);
    }
    if (info->logMessage) {
        // dump would put a string in quotes; a cleared key is logged as null.
        const std::string shown = value.is_string() ? value.get<std::string>() : value.dump();
        Logger(info->channel).debug(std::string(info->logMessage) + ": " + shown);
    }
    if (onChanged)
        onChanged(key, now);
    return {};
}

// One lock and one file() call, so all values come from the same state of the file. Keys outside
// the table are left out, though set keeps them on disk.
Result<json> SettingsStore::all() {
    std::lock_guard lock(mutex_);
    auto object = file();
    if (!object)
        return Error{object.error()};
    json out = json::object();
    for (const auto& info : keyTable()) {
        auto it = object.value()->find(info.key);
        out[info.key] = effectiveValue(info, it == object.value()->end() ? json() : *it);
    }
    return out;
}

} // namespace lumetra::app
