/*
 * Turns the popup's current card into a few lines of plain text and sends them as a notification
 * when the popup is asked to show.
 */
#include "shell/platform/wayland/notification_popup.hpp"

#include "core/base/log.hpp"

namespace lumetra::shell::wayland_backend {

namespace {

const Logger kLog("popup");

// A missing or non-string field becomes an empty string, which addLine() skips.
std::string textOf(const nlohmann::json& payload, const char* key) {
    const auto it = payload.find(key);
    return it != payload.end() && it->is_string() ? it->get<std::string>() : std::string();
}

void addLine(std::string& out, const std::string& line) {
    if (line.empty())
        return;
    if (!out.empty())
        out += '\n';
    out += line;
}

} // namespace

std::string cardSummary(const nlohmann::json& card) {
    if (!card.is_object() || !card.contains("payload") || !card["payload"].is_object())
        return {};
    const nlohmann::json& payload = card["payload"];
    std::string out;
    if (card.value("type", "") == "lookup") {
        addLine(out, textOf(payload, "translation"));
        addLine(out, textOf(payload, "reply"));
        return out;
    }
    addLine(out, textOf(payload, "corrected"));
    if (const auto errors = payload.find("errors"); errors != payload.end() && errors->is_array())
        for (const auto& error : *errors)
            if (error.is_object())
                addLine(out, textOf(error, "original") + " \u2192 " + textOf(error, "fixed"));
    return out;
}

QCoro::Task<Result<void>> NotificationPopup::show() {
    const std::string summary = cardSummary(card_());
    // Without any text no notification is sent, and the caller gets an error instead.
    if (summary.empty())
        co_return Error{"no card to show"};
    notifications_.notify("Lumetra", summary);
    kLog.info("no panel on this desktop: the card went to a notification");
    co_return Result<void>{};
}

} // namespace lumetra::shell::wayland_backend
