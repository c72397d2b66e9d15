#pragma once
// What the popup shows: the one current card. Published as state:popup, which the popup draws; the card stays
// until the next one replaces it or the popup is closed (popup-hidden), so a dismissed card is never shown
// again.
#include "core/ipc/event_bus.hpp"
#include "core/ipc/registry.hpp"
#include "core/store/store.hpp"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace lumetra::hotkey {

inline constexpr const char* kPopupStateEvent = "state:popup";
inline constexpr const char* kCorrectionResultEvent = "correction-result";
// A card for the hidden popup to lay out ahead of its result ({"type", "payload"}), or null to drop it.
inline constexpr const char* kPopupStageEvent = "popup-stage";

class PopupState {
public:
    explicit PopupState(ipc::EventBus& bus);
    ~PopupState();
    PopupState(const PopupState&) = delete;
    PopupState& operator=(const PopupState&) = delete;

    // {"card": null | {"type": "correction" | "lookup", "payload": {...}}, "escapeCloses": bool}
    nlohmann::json snapshot() const;
    // Whether Escape closes the shown popup (the platform grabs it while shown); the card says so or not.
    void setEscapeCloses(bool closes);
    bool hasCard() const { return !card_.is_null(); }
    const nlohmann::json& card() const { return card_; }

    // Makes the correction-result payload the current card, publishes the snapshot, then emits
    // correction-result with the payload.
    void showCorrection(nlohmann::json payload);
    // Gives a hidden popup the correction to lay out while the paste runs, so that the show after it
    // only maps the panel; the current card, the snapshot and correction-result wait for showCorrection. A
    // null payload takes it back (the paste failed: nothing is shown).
    void stageCorrection(const nlohmann::json& payload);
    // A card of another kind (the look-up card); publishes the snapshot only.
    void showCard(const std::string& type, nlohmann::json payload);
    void clear();

    // The text of suggestion `index` of the current correction card when that card is the stored correction
    // `correctionId`; nothing otherwise.
    std::optional<std::string> suggestionOf(std::int64_t correctionId, std::int64_t index) const;

private:
    void publish();

    ipc::EventBus& bus_;
    nlohmann::json card_; // null when empty
    bool escapeCloses_ = true;
    int hiddenListener_ = 0;
};

// Marks suggestion `index` of the shown correction card as the one the user took, when that card is the
// stored correction `correctionId`; false for a correction that was not stored (id 0). Throws for a
// suggestion that card does not have, so no text that was never suggested is marked.
bool markShownSuggestion(const PopupState& state, store::Store& store, std::int64_t correctionId,
                         std::int64_t index);

// popup.getState (every window).
void registerPopupCommands(ipc::CommandRegistry& registry, PopupState& state);

} // namespace lumetra::hotkey
