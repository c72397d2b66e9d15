#pragma once
// What a popup card shows, decoded from the core's popup state ({"type", "payload"}). Payloads are JSON made
// from model answers: every field is checked and given an empty default, so a malformed field never breaks a
// card; a card too large to lay out says it cannot be shown.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace lumetra::hotkey {

struct CardFix {
    std::string original;
    std::string fixed;
    std::string category; // one of kCategories, or another text shown as it is
    std::string explanation;
};

struct CardSuggestion {
    std::size_t index; // its position in the payload: the store marks a suggestion by it
    std::string text;
};

struct CorrectionCard {
    std::string perceivedPrefix; // "How it sounds: " when the paraphrase starts with it, else empty
    std::string perceived;       // the rest of the paraphrase
    std::string corrected;
    std::vector<CardFix> fixes;
    std::vector<CardSuggestion> suggestions; // non-blank ones only
    std::int64_t correctionId = 0;           // 0 when not stored
    // Byte ranges [begin, end) of `corrected` that a fix changed, in order and apart.
    std::vector<std::pair<std::size_t, std::size_t>> changed;
};

struct CardVariant {
    std::string text;
    std::string translation;
    std::string formality; // formal, neutral, informal, or empty
};

struct CardCandidate {
    std::string text;
    std::string meaning;
};

struct LookupCard {
    std::string lookupId;
    std::int64_t accountEpoch = 0;
    std::string original;
    std::string reply;
    std::string translation;
    std::vector<CardVariant> variants;
    std::vector<CardCandidate> candidates;
    nlohmann::json discuss; // the lookup-discuss payload: the selection, the answer as it came, the origin
};

struct NoticeCard {
    std::string title;
    std::string text;
};

// In place of a result the card cannot draw: never an earlier card shown as if it were this one.
struct UnavailableCard {};

using PopupCard = std::variant<CorrectionCard, LookupCard, NoticeCard, UnavailableCard>;

// The largest payload a card lays out, in characters of its JSON; the core bounds every answer far below it.
inline constexpr std::size_t kMaxCardPayload = 100000;

// The card of `{"type", "payload"}`; nothing for null, an unknown kind or a notice without text.
std::optional<PopupCard> popupCardFrom(const nlohmann::json& card);

// Where `corrected` shows each fix's new text: its first whole-word occurrence after the previous fix's.
std::vector<std::pair<std::size_t, std::size_t>> changedRanges(const std::string& corrected,
                                                               const std::vector<CardFix>& fixes);

} // namespace lumetra::hotkey
