#pragma once
// The user's settings in <data dir>/settings.json, shared by every window. The file is parsed once and kept
// until it changes on disk (a hand edit is seen, nothing is parsed again for an unchanged file); each write
// is saved before it returns. A missing file or key, or a null value, reads as the default; a file that is
// not a JSON object is never replaced: reads and writes fail with a text saying so until it is fixed.
#include "core/base/result.hpp"

#include <filesystem>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <type_traits>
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

// One option of the file: its key and the type it reads as. Defaults and checks are in the store's table.
template <class T> struct Setting { const char* key; };

namespace setting {
inline constexpr Setting<std::string> hotkey{"hotkey"};
inline constexpr Setting<std::string> lookupHotkey{"lookupHotkey"};
// "ask", "translate" or "check"; anything else stored reads as "ask".
inline constexpr Setting<std::string> chatAction{"chatAction"};
inline constexpr Setting<std::string> provider{"provider"};
inline constexpr Setting<std::string> model{"model"};
// The model server of the "local" provider: its OpenAI-compatible base URL, model id ("" until chosen) and
// time-out (10–900 s).
inline constexpr Setting<std::string> localBaseUrl{"localBaseUrl"};
inline constexpr Setting<std::string> localModel{"localModel"};
inline constexpr Setting<int> localTimeoutSeconds{"localTimeoutSeconds"};
// "en" or "ru"; nullopt until first chosen.
inline constexpr Setting<std::optional<std::string>> interfaceLanguage{"interfaceLanguage"};
inline constexpr Setting<bool> showPopup{"showPopup"};
inline constexpr Setting<bool> autoPaste{"autoPaste"};
inline constexpr Setting<bool> preferOwnKey{"preferOwnKey"};
inline constexpr Setting<bool> autoCheckUpdates{"autoCheckUpdates"};
inline constexpr Setting<bool> autoDownloadUpdates{"autoDownloadUpdates"};
inline constexpr Setting<bool> autoApplyUpdates{"autoApplyUpdates"};
inline constexpr Setting<std::optional<std::string>> dismissedUpdateVersion{"dismissedUpdateVersion"};
// Window classes of terminal emulators the user added to the built-in list.
inline constexpr Setting<std::vector<std::string>> terminalApps{"terminalApps"};
} // namespace setting

class SettingsStore {
public:
    explicit SettingsStore(std::string dataDir);
    SettingsStore(const SettingsStore&) = delete;
    SettingsStore& operator=(const SettingsStore&) = delete;

    std::string path() const { return path_; }

    template <class T> Result<T> load(Setting<T> option) {
        auto value = get(option.key);
        if (!value)
            return Error{value.error()};
        if constexpr (std::is_same_v<T, std::optional<std::string>>) {
            if (value.value().is_null())
                return T();
            return T(value.value().template get<std::string>());
        } else {
            return value.value().template get<T>();
        }
    }
    template <class T> Result<void> save(Setting<T> option, const std::type_identity_t<T>& value) {
        if constexpr (std::is_same_v<T, std::optional<std::string>>)
            return set(option.key, value ? nlohmann::json(*value) : nlohmann::json());
        else
            return set(option.key, nlohmann::json(value));
    }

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
    // When and how large the file was when it was last read or written; a missing file has no stamp.
    struct Stamp {
        std::filesystem::file_time_type modified;
        std::uintmax_t size = 0;
        bool operator==(const Stamp&) const = default;
    };
    std::optional<Stamp> stamp() const;
    // The file's object, kept from the last read while the file's stamp is unchanged; a file that cannot be
    // read is tried again next time. Called with mutex_ held.
    Result<const nlohmann::json*> file();

    std::string path_;
    std::mutex mutex_;
    std::optional<nlohmann::json> file_;
    std::optional<Stamp> fileStamp_;
};

} // namespace lumetra::app
