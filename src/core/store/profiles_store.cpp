/*
 * Keeps an in-memory copy of the profile rows and the active id, and announces changes through
 * optional hooks. A mutation goes to the database first, then reload() rereads the whole list, so
 * memory follows what was stored. load() comes first: it fills the list, picks the active profile
 * and sets ready_. Operations end in pushTray(), which sends out the finished state; loading,
 * switching and removing also inform the chat store.
 */
#include "core/store/profiles_store.hpp"

#include <charconv>

namespace lumetra::store {

namespace {

// Accepts text only when the whole of it is a number: "42" gives 42, while "42x", " 42" and empty
// text give nullopt.
std::optional<std::int64_t> parseId(const std::optional<std::string>& text) {
    if (!text || text->empty())
        return std::nullopt;
    std::int64_t value = 0;
    const auto* end = text->data() + text->size();
    if (std::from_chars(text->data(), end, value).ptr != end)
        return std::nullopt;
    return value;
}

std::string activeText(std::optional<std::int64_t> id) {
    return id ? std::to_string(*id) : "null";
}

} // namespace

ProfilesStore::ProfilesStore(Store& store, ProfilesStoreHooks hooks)
    : store_(store), hooks_(std::move(hooks)) {}

// Returns a copy, so the caller's row outlives a later reload(). Gives nullopt when no profile is
// active or the active id has no row in the list.
std::optional<ProfileRow> ProfilesStore::current() const {
    for (const auto& p : profiles_)
        if (activeId_ && p.id == *activeId_)
            return p;
    return std::nullopt;
}

std::optional<LlmProfile> ProfilesStore::llmProfile() const {
    const auto profile = current();
    if (!profile)
        return std::nullopt;
    // Explanations follow the interface language, not the profile's stored column.
    const std::string language = hooks_.interfaceLanguage ? hooks_.interfaceLanguage() : "en";
    return LlmProfile{profile->langCode, profile->level, language};
}

nlohmann::json ProfilesStore::snapshot() const {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& p : profiles_)
        list.push_back({{"id", p.id},
                        {"langCode", p.langCode},
                        {"level", p.level},
                        {"explanationLang", p.explanationLang}});
    // The nullable keys start as null, so they are present even without an active profile. A row
    // stored with "en" under a "ru" interface shows "en" in current and "ru" in llmProfile.
    nlohmann::json out = {{"profiles", list},
                          {"ready", ready_},
                          {"activeId", nullptr},
                          {"current", nullptr},
                          {"llmProfile", nullptr}};
    if (activeId_)
        out["activeId"] = *activeId_;
    if (const auto p = current())
        out["current"] = {{"id", p->id},
                          {"langCode", p->langCode},
                          {"level", p->level},
                          {"explanationLang", p->explanationLang}};
    if (const auto l = llmProfile())
        out["llmProfile"] = {
            {"langCode", l->langCode}, {"level", l->level}, {"explanationLang", l->explanationLang}};
    return out;
}

bool ProfilesStore::exists(std::int64_t id) const {
    for (const auto& p : profiles_)
        if (p.id == id)
            return true;
    return false;
}

// Leaves activeId_ alone, so a caller that may have removed the active row has to choose again
// afterwards.
void ProfilesStore::reload() {
    profiles_ = listProfiles(store_);
}

// With no active profile the key keeps its old value; load() checks a stored id against the list
// and passes over a stale one.
void ProfilesStore::writeActiveKey() {
    if (activeId_ && hooks_.setItem)
        hooks_.setItem(kActiveProfileKey, std::to_string(*activeId_));
}

void ProfilesStore::tellChatStore() {
    if (hooks_.pruneChatProfiles) {
        std::vector<std::int64_t> ids;
        for (const auto& p : profiles_)
            ids.push_back(p.id);
        hooks_.pruneChatProfiles(ids);
    }
    if (hooks_.selectChatProfile)
        hooks_.selectChatProfile(activeId_);
}

// Callers update profiles_ and activeId_ first, because both payloads are built from them here.
// publish runs outside the try, so its exceptions reach the caller, unlike those of the tray.
void ProfilesStore::pushTray() {
    if (hooks_.publish)
        hooks_.publish(snapshot());
    if (!hooks_.updateTrayProfiles)
        return;
    nlohmann::json entries = nlohmann::json::array();
    for (const auto& p : profiles_)
        entries.push_back({{"id", p.id}, {"langCode", p.langCode}, {"level", p.level}});
    nlohmann::json args = {{"profiles", entries}, {"activeId", nullptr}};
    if (activeId_)
        args["activeId"] = *activeId_;
    try {
        hooks_.updateTrayProfiles(args);
    } catch (const std::exception& e) {
        debug(std::string("tray sync skipped: ") + e.what());
    } catch (...) {
        debug("tray sync skipped: unknown error");
    }
}

void ProfilesStore::debug(const std::string& message) const {
    store_.log(LogLevel::Debug, "profile", message);
}

void ProfilesStore::load() {
    reload();
    std::optional<std::int64_t> stored;
    if (hooks_.getItem) {
        try {
            stored = parseId(hooks_.getItem(kActiveProfileKey));
        } catch (...) {
            stored.reset(); // unreadable storage counts as no choice
        }
    }
    // With profiles 3 and 5, a stored "7" falls back to 3, the first row, and writeActiveKey()
    // then replaces the 7.
    if (stored && exists(*stored))
        activeId_ = stored;
    else
        activeId_ = profiles_.empty() ? std::nullopt : std::optional<std::int64_t>(profiles_.front().id);
    writeActiveKey();
    // Set before pushTray(), whose snapshot reports it.
    ready_ = true;
    tellChatStore();
    debug("profiles loaded count=" + std::to_string(profiles_.size()) + " activeId=" + activeText(activeId_));
    pushTray();
}

void ProfilesStore::switchProfile(std::int64_t id) {
    if (!exists(id))
        return;
    activeId_ = id;
    tellChatStore();
    writeActiveKey();
    debug("switched profile id=" + std::to_string(id));
    pushTray();
}

// Does not activate the new profile. The list already holds it on return, so the id can go
// straight to switchProfile().
std::int64_t ProfilesStore::addProfile(const std::string& langCode, const std::string& level) {
    const std::string language = hooks_.interfaceLanguage ? hooks_.interfaceLanguage() : "en";
    const auto id = insertProfile(store_, langCode, level, language);
    reload();
    debug("added profile id=" + std::to_string(id) + " langCode=" + langCode);
    pushTray();
    return id;
}

void ProfilesStore::editProfile(std::int64_t id, const std::string& level) {
    updateProfileLevel(store_, id, level);
    reload();
    debug("updated profile id=" + std::to_string(id) + " level=" + level);
    pushTray();
}

void ProfilesStore::removeProfile(std::int64_t id) {
    deleteProfile(store_, id);
    reload();
    // With rows 3, 5 and 8 and 5 active, removing 5 activates 3, while removing 8 keeps 5 and
    // skips the key write. This must precede tellChatStore(), which passes on the chosen id.
    if (!activeId_ || *activeId_ == id || !exists(*activeId_)) {
        activeId_ = profiles_.empty() ? std::nullopt : std::optional<std::int64_t>(profiles_.front().id);
        writeActiveKey();
    }
    debug("removed profile id=" + std::to_string(id) + " activeId=" + activeText(activeId_));
    tellChatStore();
    pushTray();
}

} // namespace lumetra::store
