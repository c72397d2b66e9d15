#pragma once
// Notices where the desktop shows no notifications (no service on the bus, or the call failed): the popup
// shows each as a small card with its text, which closes by itself as a notification would.
#include "core/hotkey/popup_state.hpp"
#include "core/platform/platform.hpp"

#include <QCoroTask>
#include <QTimer>
#include <nlohmann/json.hpp>
#include <string>

namespace lumetra::correction {

class NoticePopup {
public:
    // How long a notice card stays, about what a notification server shows one for.
    static constexpr int kShownMs = 8000;

    // Takes the notices `notifications` could not deliver; either may be null (not on this desktop).
    NoticePopup(platform::Notifications* notifications, platform::PopupPanel* popup,
                hotkey::PopupState& state, ipc::EventBus& bus, int shownMs = kShownMs);
    NoticePopup(const NoticePopup&) = delete;
    NoticePopup& operator=(const NoticePopup&) = delete;
    ~NoticePopup();

    void show(const std::string& title, const std::string& text);

private:
    QCoro::Task<void> present();
    void closeIfStillShown();

    platform::Notifications* notifications_;
    platform::PopupPanel* popup_;
    hotkey::PopupState& state_;
    ipc::EventBus& bus_;
    nlohmann::json shown_; // the notice card on screen, null when none
    QTimer closeTimer_;
};

} // namespace lumetra::correction
