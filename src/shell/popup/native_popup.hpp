#pragma once
// The popup drawn by the core: a floating panel that never takes the focus, showing the card of the core's
// popup state. It follows that state, the theme chosen in the windows (or the desktop's when "system") and
// the interface language, and shows while a model on this computer is working.
#include "core/app/i18n.hpp"
#include "core/hotkey/popup_state.hpp"
#include "core/ipc/event_bus.hpp"
#include "core/platform/platform.hpp"
#include "shell/popup/card_view.hpp"

#include <QElapsedTimer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace lumetra::shell::popup {

class NativePopup : public platform::PopupPanel {
public:
    // Made before the core, which needs the panel; draws nothing until attached.
    explicit NativePopup(ipc::EventBus& bus);
    ~NativePopup() override;
    NativePopup(const NativePopup&) = delete;
    NativePopup& operator=(const NativePopup&) = delete;

    QCoro::Task<Result<void>> show() override;
    void hide() override;
    // Creates the native window once and loads the font, so a show only maps the panel.
    void prepare() override;

    // The dictionaries, what the buttons do (close is the popup's own) and the stored theme preference
    // ("light", "dark", "system" or none); later changes of the preference come as events.
    void attach(const app::Translator& texts, CardActions actions, const std::optional<std::string>& theme);

    bool isVisible() const override;
    QWidget* window() const;
    CardView* card() const { return view_; }
    bool dark() const { return dark_; }
    // While a model on this computer answers: the text saying for how long; nothing when it is done. A shown
    // card says it in a line; with none shown and a hotkey's result waiting, a card of its own says it.
    void setLocalActivity(const std::optional<std::string>& text, bool forAHotkey);

    // Where the panel's top-left corner goes in a monitor's work area (logical coordinates of that screen):
    // the top-right corner, clear of the desktop's panels.
    static QPoint position(const QRect& workArea, qreal devicePixelRatio, int outerWidthPx);

private:
    void follow(const nlohmann::json& snapshot);
    void render(const nlohmann::json& card);
    void applyTheme(const std::optional<std::string>& preference);
    void closeByUser();
    void present();
    void renderWorking(const std::string& text);
    void fit();

    ipc::EventBus& bus_;
    const app::Translator* texts_ = nullptr;
    CardActions actions_;
    std::unique_ptr<QWidget> panel_;
    CardView* view_ = nullptr;
    nlohmann::json drawn_; // the card drawn now, null when none
    bool escapeCloses_ = true;
    bool dark_ = false;
    std::optional<std::string> themePreference_;
    std::string localActivity_;
    std::int64_t accountEpoch_ = 0; // the latest seen: a look-up of an earlier account session is not drawn
    bool prepared_ = false;
    bool working_ = false; // the card shown says only that the local model works
    std::vector<int> listeners_;
};

} // namespace lumetra::shell::popup
