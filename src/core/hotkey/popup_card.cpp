/*
 * Turns a JSON card into one of the typed popup cards, or into nothing when there is nothing to
 * show. popupCardFrom checks the type, size and shape, then hands the payload to correctionFrom or
 * lookupFrom. Those read it leniently: a field that is missing or has the wrong type becomes an
 * empty value instead of an error. For corrections, changedRanges then finds where each fix stands
 * in the corrected text, so it can be marked.
 */
#include "core/hotkey/popup_card.hpp"

#include <QString>

namespace lumetra::hotkey {

namespace {

using nlohmann::json;

std::string text(const json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool blank(const std::string& s) {
    return s.find_first_not_of(" \t\r\n") == std::string::npos;
}

// Returns a reference into object, or to a shared empty array, so the result must not be used
// after object is gone.
const json& arrayOf(const json& object, const char* key) {
    static const json empty = json::array();
    const auto it = object.find(key);
    return it != object.end() && it->is_array() ? *it : empty;
}

CorrectionCard correctionFrom(const json& payload) {
    CorrectionCard card;
    static const std::string kSoundsPrefix = "How it sounds: ";
    card.perceived = text(payload, "perceived");
    // The fixed lead-in is split off into its own field: "How it sounds: curt" gives that prefix
    // and the perceived text "curt".
    if (card.perceived.starts_with(kSoundsPrefix)) {
        card.perceivedPrefix = kSoundsPrefix;
        card.perceived.erase(0, kSoundsPrefix.size());
    }
    card.corrected = text(payload, "corrected");
    for (const auto& raw : arrayOf(payload, "errors"))
        if (raw.is_object())
            card.fixes.push_back(CardFix{text(raw, "original"), text(raw, "fixed"), text(raw, "category"),
                                         text(raw, "explanation")});
    const auto& suggestions = arrayOf(payload, "suggestions");
    for (std::size_t i = 0; i < suggestions.size(); ++i)
        if (suggestions[i].is_string() && !blank(suggestions[i].get<std::string>()))
            card.suggestions.push_back(CardSuggestion{i, suggestions[i].get<std::string>()});
    // A negative id becomes 0; a missing or non-integer one leaves the card's default.
    if (const auto id = payload.find("correctionId"); id != payload.end() && id->is_number_integer())
        card.correctionId = std::max<std::int64_t>(0, id->get<std::int64_t>());
    // Comes last because it needs both the corrected text and the complete list of fixes.
    card.changed = changedRanges(card.corrected, card.fixes);
    return card;
}

LookupCard lookupFrom(const json& payload) {
    LookupCard card;
    card.lookupId = text(payload, "lookupId");
    const auto origin = payload.find("origin");
    const bool hasOrigin = origin != payload.end() && origin->is_object();
    if (hasOrigin)
        if (const auto epoch = origin->find("accountEpoch"); epoch != origin->end() && epoch->is_number())
            card.accountEpoch = epoch->get<std::int64_t>();
    card.original = text(payload, "original");
    card.reply = text(payload, "reply");
    card.translation = text(payload, "translation");
    for (const auto& v : arrayOf(payload, "variants"))
        if (v.is_object())
            card.variants.push_back(
                CardVariant{text(v, "text"), text(v, "translation"), text(v, "formality")});
    for (const auto& c : arrayOf(payload, "candidates"))
        if (c.is_object() && !blank(text(c, "text")))
            card.candidates.push_back(CardCandidate{text(c, "text"), text(c, "meaning")});
    const auto notes = payload.find("notes");
    // Carries the look-up on as JSON. The variants go in as received, not as filtered for the
    // card, and notes or origin become null when they have the wrong type.
    card.discuss = json{{"question", card.original},
                        {"result",
                         {{"reply", card.reply},
                          {"translation", card.translation},
                          {"variants", arrayOf(payload, "variants")},
                          {"notes", notes != payload.end() && notes->is_string() ? *notes : json(nullptr)}}},
                        {"origin", hasOrigin ? *origin : json(nullptr)}};
    return card;
}

// Whether the character that ends just before `at` (or starts at `at`) is a letter or a digit, so a match
// there would be part of a longer word.
bool letterBefore(const std::string& text, std::size_t at) {
    if (at == 0)
        return false;
    std::size_t start = at - 1;
    // Steps back over UTF-8 continuation bytes (10xxxxxx) to the lead byte. For "é", the bytes C3
    // A9, with at = 2, start moves from 1 to 0 and both bytes are decoded together.
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
        --start;
    const QString c = QString::fromUtf8(text.data() + start, qsizetype(at - start));
    return !c.isEmpty() && c.at(0).isLetterOrNumber();
}

bool letterAt(const std::string& text, std::size_t at) {
    if (at >= text.size())
        return false;
    std::size_t end = at + 1;
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        ++end;
    const QString c = QString::fromUtf8(text.data() + at, qsizetype(end - at));
    return !c.isEmpty() && c.at(0).isLetterOrNumber();
}

// The first whole-word occurrence of `word` in `text` from `from` (a fix "o" is not the o of "gato").
std::size_t findWord(const std::string& text, const std::string& word, std::size_t from) {
    // Expects a non-empty word. In "gato o" the match at 3 is rejected because a "t" precedes it,
    // and the search goes on from 4 and accepts the one at 5.
    for (auto at = text.find(word, from); at != std::string::npos; at = text.find(word, at + 1))
        if (!letterBefore(text, at) && !letterAt(text, at + word.size()))
            return at;
    return std::string::npos;
}

} // namespace

std::optional<PopupCard> popupCardFrom(const json& card) {
    if (!card.is_object())
        return std::nullopt;
    const std::string type = text(card, "type");
    const json payload = card.value("payload", json());
    if (type == "unavailable")
        return UnavailableCard{};
    if (type != "correction" && type != "lookup" && type != "notice")
        return std::nullopt;
    // Measured as bytes of compact JSON. The replace handler matters: by default dump() throws on
    // invalid UTF-8.
    if (payload.dump(-1, ' ', false, json::error_handler_t::replace).size() > kMaxCardPayload)
        return UnavailableCard{};
    if (type == "notice") {
        if (!payload.is_object() || blank(text(payload, "text")))
            return std::nullopt;
        return NoticeCard{text(payload, "title"), text(payload, "text")};
    }
    // A look-up without a usable payload still shows the unavailable card, whereas a correction
    // shows nothing.
    if (!payload.is_object())
        return type == "lookup" ? std::optional<PopupCard>(UnavailableCard{}) : std::nullopt;
    if (type == "correction")
        return correctionFrom(payload);
    return lookupFrom(payload);
}

// Gives half-open byte ranges, ascending and without overlap, because each search starts where the
// last match ended. In "He goes home" the fixes "goes" and "home" give (3, 7) and (8, 12). Listed
// the other way round, "goes" would be sought from 12 and stay unmarked.
std::vector<std::pair<std::size_t, std::size_t>> changedRanges(const std::string& corrected,
                                                               const std::vector<CardFix>& fixes) {
    std::vector<std::pair<std::size_t, std::size_t>> ranges;
    std::size_t from = 0;
    for (const auto& fix : fixes) {
        if (blank(fix.fixed))
            continue;
        const auto at = findWord(corrected, fix.fixed, from);
        if (at == std::string::npos)
            continue; // said otherwise in the text: nothing to mark, and the next fix is looked for as before
        ranges.emplace_back(at, at + fix.fixed.size());
        from = at + fix.fixed.size();
    }
    return ranges;
}

} // namespace lumetra::hotkey
