#pragma once
// The single source of the profile list and of the active profile, kept in step with the tray and
// the chat store. Changed only from the main window.
#include "core/store/profiles_repository.hpp"

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace lumetra::store {

inline constexpr const char* kActiveProfileKey = "lumetra:activeProfileId";

// The language context of every model task.
struct LlmProfile {
    std::string langCode, level, explanationLang;
    bool operator==(const LlmProfile&) const = default;
};

// What the store needs from the rest of the application; every member may be left empty.
struct ProfilesStoreHooks {
    // Web-storage style key-value access (local-storage.json shared by the windows).
    std::function<std::optional<std::string>(const std::string& key)> getItem;
    std::function<void(const std::string& key, const std::string& value)> setItem;
    // The current interface language ("en" or "ru").
    std::function<std::string()> interfaceLanguage;
    // The chat store: which profiles exist, then which one is selected.
    std::function<void(const std::vector<std::int64_t>& ids)> pruneChatProfiles;
    std::function<void(std::optional<std::int64_t> id)> selectChatProfile;
    // update_tray_profiles with { profiles: [{id, langCode, level}], activeId }; may throw.
    std::function<void(const nlohmann::json& args)> updateTrayProfiles;
    // The state:profiles snapshot, after every change.
    std::function<void(const nlohmann::json& snapshot)> publish;
};

class ProfilesStore {
public:
    ProfilesStore(Store& store, ProfilesStoreHooks hooks);

    const std::vector<ProfileRow>& profiles() const { return profiles_; }
    bool ready() const { return ready_; }
    std::optional<ProfileRow> current() const;
    std::optional<std::int64_t> id() const { return activeId_; }
    std::optional<LlmProfile> llmProfile() const;
    // { profiles: [{id, langCode, level, explanationLang}], ready, activeId, current, llmProfile }
    nlohmann::json snapshot() const;

    void load();
    void switchProfile(std::int64_t id);
    std::int64_t addProfile(const std::string& langCode, const std::string& level);
    void editProfile(std::int64_t id, const std::string& level);
    void removeProfile(std::int64_t id);

private:
    void reload();
    bool exists(std::int64_t id) const;
    void writeActiveKey();
    void tellChatStore();
    void pushTray();
    void debug(const std::string& message) const;

    Store& store_;
    ProfilesStoreHooks hooks_;
    std::vector<ProfileRow> profiles_;
    std::optional<std::int64_t> activeId_;
    bool ready_ = false;
};

} // namespace lumetra::store
