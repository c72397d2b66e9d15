#include "core/app/settings_store.hpp"

#include "core/base/json_file.hpp"
#include "core/base/log.hpp"

#include <algorithm>

namespace lumetra::app {

namespace {

using nlohmann::json;

enum class Kind { Text, Bool, Choice, TextList, Integer };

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

bool isTextList(const json& value) {
    return value.is_array() &&
           std::all_of(value.begin(), value.end(), [](const json& v) { return v.is_string(); });
}

bool isInRange(const KeyInfo& info, const json& value) {
    return value.is_number_integer() && value.get<int64_t>() >= info.min && value.get<int64_t>() <= info.max;
}

bool isChoice(const KeyInfo& info, const json& value) {
    return value.is_string() && std::find(info.choices.begin(), info.choices.end(),
                                          value.get<std::string>()) != info.choices.end();
}

// A stored value of the wrong shape reads like an unset one.
json effectiveValue(const KeyInfo& info, const json& stored) {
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

Result<json> SettingsStore::read(const std::string& key) {
    const KeyInfo* info = findKey(key);
    if (!info)
        return Error{unknownKey(key)};
    std::lock_guard lock(mutex_);
    auto file = readJsonObjectFile(path_);
    if (!file)
        return Error{file.error()};
    auto it = file.value().find(key);
    return effectiveValue(*info, it == file.value().end() ? json() : *it);
}

Result<void> SettingsStore::write(const std::string& key, const json& value) {
    const KeyInfo* info = findKey(key);
    if (!info)
        return Error{unknownKey(key)};
    if (auto error = typeError(*info, value))
        return Error{*error};
    json now;
    {
        std::lock_guard lock(mutex_);
        // Read-modify-write keeps keys this version does not know.
        auto file = readJsonObjectFile(path_);
        if (!file)
            return Error{file.error()};
        json object = std::move(file.value());
        if (value.is_null())
            object.erase(key);
        else
            object[key] = value;
        if (auto saved = writeJsonFile(path_, object); !saved)
            return saved;
        now = effectiveValue(*info, value);
    }
    if (info->logMessage) {
        const std::string shown = value.is_string() ? value.get<std::string>() : value.dump();
        Logger(info->channel).debug(std::string(info->logMessage) + ": " + shown);
    }
    if (onChanged)
        onChanged(key, now);
    return {};
}

Result<json> SettingsStore::get(const std::string& key) {
    return read(key);
}

Result<void> SettingsStore::set(const std::string& key, const json& value) {
    return write(key, value);
}

Result<json> SettingsStore::all() {
    std::lock_guard lock(mutex_);
    auto file = readJsonObjectFile(path_);
    if (!file)
        return Error{file.error()};
    json out = json::object();
    for (const auto& info : keyTable()) {
        auto it = file.value().find(info.key);
        out[info.key] = effectiveValue(info, it == file.value().end() ? json() : *it);
    }
    return out;
}

Result<std::string> SettingsStore::readString(const std::string& key) {
    auto value = read(key);
    if (!value)
        return Error{value.error()};
    return value.value().get<std::string>();
}

Result<std::optional<std::string>> SettingsStore::readOptionalString(const std::string& key) {
    auto value = read(key);
    if (!value)
        return Error{value.error()};
    if (value.value().is_null())
        return std::optional<std::string>();
    return std::optional<std::string>(value.value().get<std::string>());
}

Result<bool> SettingsStore::readBool(const std::string& key) {
    auto value = read(key);
    if (!value)
        return Error{value.error()};
    return value.value().get<bool>();
}

Result<std::string> SettingsStore::loadHotkey() {
    return readString("hotkey");
}
Result<void> SettingsStore::saveHotkey(const std::string& accelerator) {
    return write("hotkey", accelerator);
}
Result<std::string> SettingsStore::loadLookupHotkey() {
    return readString("lookupHotkey");
}
Result<void> SettingsStore::saveLookupHotkey(const std::string& accelerator) {
    return write("lookupHotkey", accelerator);
}
Result<std::string> SettingsStore::loadChatAction() {
    return readString("chatAction");
}
Result<void> SettingsStore::saveChatAction(const std::string& action) {
    return write("chatAction", action);
}
Result<std::string> SettingsStore::loadProvider() {
    return readString("provider");
}
Result<void> SettingsStore::saveProvider(const std::string& provider) {
    return write("provider", provider);
}
Result<std::string> SettingsStore::loadLocalBaseUrl() {
    return readString("localBaseUrl");
}
Result<std::string> SettingsStore::loadLocalModel() {
    return readString("localModel");
}
Result<int> SettingsStore::loadLocalTimeoutSeconds() {
    auto value = read("localTimeoutSeconds");
    if (!value)
        return Error{value.error()};
    return value.value().get<int>();
}
Result<std::string> SettingsStore::loadModel() {
    return readString("model");
}
Result<void> SettingsStore::saveModel(const std::string& model) {
    return write("model", model);
}
Result<std::optional<std::string>> SettingsStore::loadInterfaceLanguage() {
    return readOptionalString("interfaceLanguage");
}
Result<void> SettingsStore::saveInterfaceLanguage(const std::string& language) {
    return write("interfaceLanguage", language);
}
Result<bool> SettingsStore::loadShowPopup() {
    return readBool("showPopup");
}
Result<void> SettingsStore::saveShowPopup(bool value) {
    return write("showPopup", value);
}
Result<bool> SettingsStore::loadAutoPaste() {
    return readBool("autoPaste");
}
Result<void> SettingsStore::saveAutoPaste(bool value) {
    return write("autoPaste", value);
}
Result<bool> SettingsStore::loadPreferOwnKey() {
    return readBool("preferOwnKey");
}
Result<void> SettingsStore::savePreferOwnKey(bool value) {
    return write("preferOwnKey", value);
}
Result<bool> SettingsStore::loadAutoCheckUpdates() {
    return readBool("autoCheckUpdates");
}
Result<void> SettingsStore::saveAutoCheckUpdates(bool value) {
    return write("autoCheckUpdates", value);
}
Result<bool> SettingsStore::loadAutoDownloadUpdates() {
    return readBool("autoDownloadUpdates");
}
Result<void> SettingsStore::saveAutoDownloadUpdates(bool value) {
    return write("autoDownloadUpdates", value);
}
Result<bool> SettingsStore::loadAutoApplyUpdates() {
    return readBool("autoApplyUpdates");
}
Result<void> SettingsStore::saveAutoApplyUpdates(bool value) {
    return write("autoApplyUpdates", value);
}
Result<std::optional<std::string>> SettingsStore::loadDismissedUpdateVersion() {
    return readOptionalString("dismissedUpdateVersion");
}
Result<void> SettingsStore::saveDismissedUpdateVersion(const std::string& version) {
    return write("dismissedUpdateVersion", version);
}
Result<std::vector<std::string>> SettingsStore::loadTerminalApps() {
    auto value = read("terminalApps");
    if (!value)
        return Error{value.error()};
    return value.value().get<std::vector<std::string>>();
}

} // namespace lumetra::app
