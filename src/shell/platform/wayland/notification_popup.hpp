#pragma once
// The popup on a Wayland session without XWayland: there the view host cannot show a panel that never takes
// the focus and stays at the top-right, so the card's summary goes to a notification instead.
#include "core/platform/platform.hpp"

#include <functional>
#include <nlohmann/json.hpp>
#include <string>

namespace lumetra::shell::wayland_backend {

// What a notification can carry of a popup card ({"type", "payload"}): the corrected text and its changes,
// or the look-up's translation and reply. Empty for no card.
std::string cardSummary(const nlohmann::json& card);

class NotificationPopup : public platform::PopupPanel {
public:
    // card: the popup's current card when it is shown.
    NotificationPopup(platform::Notifications& notifications, std::function<nlohmann::json()> card)
        : notifications_(notifications), card_(std::move(card)) {}

    QCoro::Task<Result<void>> show() override;
    void hide() override {}
    bool isWindow() const override { return false; }
    // A notification is never a card on screen that a staged card could replace.
    bool isVisible() const override { return false; }

private:
    platform::Notifications& notifications_;
    std::function<nlohmann::json()> card_;
};

} // namespace lumetra::shell::wayland_backend
