#pragma once
// The user's settings in <data dir>/settings.json, shared by every window. Each read goes to the file, each
// write is saved before it returns. A missing file or key, or a null value, reads as the default; a file that
// is not a JSON object is never replaced: reads and writes fail with a text saying so until it is fixed.
#include "core/base/result.hpp"

#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace lumetra::app {

inline constexpr const char* kSettingsFileName = "settings.json";
inline constexpr const char* kDefaultHotkey = "CommandOrControl+Shift+C";
inline constexpr const char* kDefaultLookupHotkey = "CommandOrControl+Shift+E";
inline constexpr const char* kDefaultChatAction = "ask";
inline constexpr const char* kDefaultProvider = "openrouter";
inline constexpr const char* kDefaultModel = "google/gemini-3-flash-preview";
inline constexpr const char* kDefaultLocalBaseUrl = "http://127.0.0.1:11434/v1";
inline constexpr int kDefaultLocalTimeoutSeconds = 120;

class SettingsStore {
public:
    explicit SettingsStore(std::string dataDir);
    SettingsStore(const SettingsStore&) = delete;
    SettingsStore& operator=(const SettingsStore&) = delete;

    std::string path() const { return path_; }

    Result<std::string> loadHotkey();
    Result<void> saveHotkey(const std::string& accelerator);
    Result<std::string> loadLookupHotkey();
    Result<void> saveLookupHotkey(const std::string& accelerator);
    // "ask", "translate" or "check"; anything else stored reads as "ask".
    Result<std::string> loadChatAction();
    Result<void> saveChatAction(const std::string& action);
    Result<std::string> loadProvider();
    Result<void> saveProvider(const std::string& provider);
    Result<std::string> loadModel();
    Result<void> saveModel(const std::string& model);
    // The model server of the "local" provider: its OpenAI-compatible base URL, model id ("" until chosen)
    // and time-out (10–900 s).
    Result<std::string> loadLocalBaseUrl();
    Result<std::string> loadLocalModel();
    Result<int> loadLocalTimeoutSeconds();
    // "en" or "ru"; nullopt until first chosen.
    Result<std::optional<std::string>> loadInterfaceLanguage();
    Result<void> saveInterfaceLanguage(const std::string& language);
    Result<bool> loadShowPopup();
    Result<void> saveShowPopup(bool value);
    Result<bool> loadAutoPaste();
    Result<void> saveAutoPaste(bool value);
    Result<bool> loadPreferOwnKey();
    Result<void> savePreferOwnKey(bool value);
    Result<bool> loadAutoCheckUpdates();
    Result<void> saveAutoCheckUpdates(bool value);
    Result<bool> loadAutoDownloadUpdates();
    Result<void> saveAutoDownloadUpdates(bool value);
    Result<bool> loadAutoApplyUpdates();
    Result<void> saveAutoApplyUpdates(bool value);
    Result<std::optional<std::string>> loadDismissedUpdateVersion();
    Result<void> saveDismissedUpdateVersion(const std::string& version);
    // Window classes of terminal emulators the user added to the built-in list.
    Result<std::vector<std::string>> loadTerminalApps();

    // By key name, for the bridge. get gives the value as read (default applied; null for an unset key
    // without a default); set checks the value's type (null clears the key). An unknown key fails.
    Result<nlohmann::json> get(const std::string& key);
    Result<void> set(const std::string& key, const nlohmann::json& value);
    // Every key with its current value.
    Result<nlohmann::json> all();
    static std::vector<std::string> keys();

    // Called after every successful write with the key and the value now read for it.
    std::function<void(const std::string& key, const nlohmann::json& value)> onChanged;

private:
    Result<nlohmann::json> read(const std::string& key);
    Result<void> write(const std::string& key, const nlohmann::json& value);
    Result<std::string> readString(const std::string& key);
    Result<std::optional<std::string>> readOptionalString(const std::string& key);
    Result<bool> readBool(const std::string& key);

    std::string path_;
    std::mutex mutex_;
};

} // namespace lumetra::app
