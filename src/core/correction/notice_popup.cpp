#include "core/correction/notice_popup.hpp"

#include "core/base/detach.hpp"
#include "core/base/log.hpp"

namespace lumetra::correction {

namespace {
const Logger kLog("popup");
} // namespace

NoticePopup::NoticePopup(platform::Notifications* notifications, platform::PopupPanel* popup,
                         hotkey::PopupState& state, ipc::EventBus& bus, int shownMs)
    : notifications_(notifications), popup_(popup), state_(state), bus_(bus) {
    closeTimer_.setSingleShot(true);
    closeTimer_.setInterval(shownMs);
    QObject::connect(&closeTimer_, &QTimer::timeout, [this] { closeIfStillShown(); });
    if (notifications)
        notifications->onUndelivered(
            [this](const std::string& title, const std::string& body) { show(title, body); });
}

NoticePopup::~NoticePopup() {
    if (notifications_)
        notifications_->onUndelivered(nullptr);
}

void NoticePopup::show(const std::string& title, const std::string& text) {
    // A popup that is itself a notification cannot stand in for one.
    if (!popup_ || !popup_->isWindow()) {
        kLog.warn("a notice reached nobody: no notifications and no popup window");
        return;
    }
    state_.showCard("notice", nlohmann::json{{"title", title}, {"text", text}});
    shown_ = state_.card();
    closeTimer_.start();
    detach(present(), "notice popup"); // it logs its own outcome
}

QCoro::Task<void> NoticePopup::present() {
    if (auto shown = co_await popup_->show(); !shown) {
        kLog.warn("notice not shown: " + shown.error());
        co_return;
    }
    bus_.emit("popup-shown"); // Escape closes it, as it closes every card
    kLog.info("notice shown in the popup");
}

void NoticePopup::closeIfStillShown() {
    // A result that replaced the notice, or a popup the user closed, is left as it is.
    if (shown_.is_null() || state_.card() != shown_)
        return;
    shown_ = nullptr;
    popup_->hide();
    bus_.emit("popup-hidden"); // as a close by the user: the card goes and Escape is let go
}

} // namespace lumetra::correction
