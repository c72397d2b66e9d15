#pragma once
// The History screen's reads over the local store (corrections, mistake categories, saved words) and
// the one write it offers: resaving an older saved word as a clean learning unit.
#include "core/ipc/registry.hpp"
#include "core/store/conversation_origin.hpp"
#include "core/store/profiles_store.hpp"
#include "core/store/store.hpp"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace lumetra::history {

inline constexpr int kHistoryPageSize = 50;
inline constexpr int kCategoryLimit = 5;

// { corrections: [{id, original, corrected, perceived, confidence, createdAt}],
//   categories: [{category, count}],
//   gaps: [{id, queryText, translation, targetLang, createdAt, context, chatSource, excluded}] }
// Every list is empty without a profile. `context` is the parsed object, or null when the stored text
// is not a JSON object; `excluded` marks a gap that practice skips because it is no valid learning unit.
nlohmann::json loadHistory(store::Store& store, std::optional<std::int64_t> profileId);

// [{original, fixed, category, explanation}] in stored order.
nlohmann::json correctionErrors(store::Store& store, std::int64_t correctionId);

// The failure reason of a card pair ("empty", "too-long", …), or null when the pair is a valid unit.
nlohmann::json unitFailure(const std::string& text, const std::string& meaning, const std::string& targetLang,
                           const std::string& meaningLang);

// The repair editor's owner, fixed when it opens: the profile and languages the new card is saved for,
// and the conversation origin whose currency decides whether the save may still happen.
class CardRepair {
public:
    CardRepair(store::Store& store, store::ProfilesStore& profiles, store::ConversationScope& chat);

    // { unit: {text, meaning}, owner: {profileId, targetLang, meaningLang} }, or null (and nothing
    // opened) without an active profile.
    nlohmann::json open(const std::string& queryText, const std::string& translation);
    void cancel() { owner_.reset(); }

    enum class Outcome { Saved, Dropped };
    // Saves the edited pair as a new gap. Dropped: the origin is no longer current, the editor closes
    // and nothing is written. Throws on an invalid pair, a refused write or a database error (the editor
    // stays open).
    Outcome save(const std::string& text, const std::string& meaning);

private:
    struct Owner {
        store::ConversationOrigin origin;
        std::string targetLang, meaningLang;
    };
    store::Store& store_;
    store::ProfilesStore& profiles_;
    store::ConversationScope& chat_;
    std::optional<Owner> owner_;
};

// history.load, history.correctionErrors, history.unitFailure, history.openRepair,
// history.saveRepair ("saved" or "dropped"), history.cancelRepair; main window only.
void registerHistoryCommands(ipc::CommandRegistry& registry, store::Store& store,
                             store::ProfilesStore& profiles, CardRepair& repair);

} // namespace lumetra::history
