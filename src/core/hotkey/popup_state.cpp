/*
 * Holds the current popup card as one JSON value and announces changes to it on the event bus. The
 * methods that set or clear the card change it first and publish afterwards, so the emitted
 * snapshot already carries the new state. A popup-hidden event empties the card through a listener
 * that lives as long as the object. markShownSuggestion takes the suggestion text from the held
 * card before it writes to the store.
 */
#include "core/hotkey/popup_state.hpp"

#include "core/base/log.hpp"
#include "core/store/corrections_repository.hpp"

namespace lumetra::hotkey {

PopupState::PopupState(ipc::EventBus& bus) : bus_(bus) {
    hiddenListener_ = bus_.listen("popup-hidden", [this](const nlohmann::json&) {
        // Without this check, hiding a popup that has no card would still publish a snapshot.
        if (hasCard())
            clear();
    });
}

PopupState::~PopupState() {
    // The listener captures this, so it has to leave the bus first; the bus must therefore outlive
    // this object.
    bus_.unlisten(hiddenListener_);
}

nlohmann::json PopupState::snapshot() const {
    return nlohmann::json{{"card", card_}, {"escapeCloses", escapeCloses_}};
}

void PopupState::setEscapeCloses(bool closes) {
    if (closes == escapeCloses_)
        return;
    escapeCloses_ = closes;
    publish();
}

void PopupState::publish() {
    bus_.emit(kPopupStateEvent, snapshot());
}

void PopupState::showCorrection(nlohmann::json payload) {
    // Copied, not moved, because the same payload is emitted again below.
    card_ = nlohmann::json{{"type", "correction"}, {"payload", payload}};
    publish();
    bus_.emit(kCorrectionResultEvent, payload);
}

void PopupState::stageCorrection(const nlohmann::json& payload) {
    bus_.emit(kPopupStageEvent, payload.is_null()
                                    ? nlohmann::json(nullptr)
                                    : nlohmann::json{{"type", "correction"}, {"payload", payload}});
}

void PopupState::showCard(const std::string& type, nlohmann::json payload) {
    card_ = nlohmann::json{{"type", type}, {"payload", std::move(payload)}};
    publish();
}

void PopupState::clear() {
    card_ = nullptr;
    publish();
}

std::optional<std::string> PopupState::suggestionOf(std::int64_t correctionId, std::int64_t index) const {
    // Rejecting a negative index here keeps the size_t casts below from wrapping. The object test
    // precedes value(), which throws on a null card.
    if (correctionId <= 0 || index < 0 || !card_.is_object() || card_.value("type", "") != "correction")
        return std::nullopt;
    // The const operator[] requires the key to exist; showCorrection and showCard both write it
    // beside the type.
    const auto& payload = card_["payload"];
    const auto id = payload.find("correctionId");
    if (id == payload.end() || !id->is_number_integer() || id->get<std::int64_t>() != correctionId)
        return std::nullopt;
    const auto suggestions = payload.find("suggestions");
    // With three suggestions, index 2 is the last one accepted and 3 gives nothing.
    if (suggestions == payload.end() || !suggestions->is_array() || std::size_t(index) >= suggestions->size())
        return std::nullopt;
    const auto& text = (*suggestions)[std::size_t(index)];
    if (!text.is_string())
        return std::nullopt;
    return text.get<std::string>();
}

bool markShownSuggestion(const PopupState& state, store::Store& store, std::int64_t correctionId,
                         std::int64_t index) {
    if (correctionId == 0)
        return false; // not stored: nothing to mark
    const auto text = state.suggestionOf(correctionId, index);
    if (!text)
        throw std::runtime_error("no suggestion " + std::to_string(index) + " for correction " +
                                 std::to_string(correctionId));
    store::markSuggestionSelected(store, correctionId, *text);
    return true;
}

void registerPopupCommands(ipc::CommandRegistry& registry, PopupState& state) {
    using ipc::Args;
    using ipc::Json;

    registry.addSync("popup.getState", ipc::kAllWindows,
                     [&state](const Args&) -> Json { return state.snapshot(); });
}

} // namespace lumetra::hotkey
