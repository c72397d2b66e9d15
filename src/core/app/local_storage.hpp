#pragma once
// Web storage shared by every window, kept in <data dir>/local-storage.json as an object of string values
// (lumetra:activeProfileId, lumetra:sidebar-collapsed, lumetra.theme). Same rule as the settings: a file that
// is not a JSON object is never replaced, and every access fails with a text saying so until it is fixed.
#include "core/base/result.hpp"

#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace lumetra::app {

inline constexpr const char* kLocalStorageFileName = "local-storage.json";
inline constexpr const char* kActiveProfileIdKey = "lumetra:activeProfileId";
inline constexpr const char* kSidebarCollapsedKey = "lumetra:sidebar-collapsed";
inline constexpr const char* kThemeKey = "lumetra.theme";

class LocalStorage {
public:
    explicit LocalStorage(std::string dataDir);
    LocalStorage(const LocalStorage&) = delete;
    LocalStorage& operator=(const LocalStorage&) = delete;

    std::string path() const { return path_; }

    // nullopt when the key is not set.
    Result<std::optional<std::string>> getItem(const std::string& key);
    Result<void> setItem(const std::string& key, const std::string& value);
    // Removing a key that is not set succeeds without touching the file.
    Result<void> removeItem(const std::string& key);
    Result<void> clear();
    Result<std::map<std::string, std::string>> items();

    // After every change: the key and its new value (nullopt when removed); clear reports each removed key.
    std::function<void(const std::string& key, const std::optional<std::string>& value)> onChanged;

private:
    Result<std::map<std::string, std::string>> load();
    // Applies a change to the file's object; saves when the change reports that it changed something.
    Result<bool> update(const std::function<bool(nlohmann::json&)>& change);

    std::string path_;
    std::mutex mutex_;
};

} // namespace lumetra::app
