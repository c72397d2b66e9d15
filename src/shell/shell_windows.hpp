#pragma once
// The three windows of the view host: the Windows interface, and the popup panel's show and hide.
#include "core/platform/platform.hpp"
#include "shell/web_window.hpp"
#include "shell/window_state.hpp"

#include <memory>

namespace lumetra::shell {

class ShellWindows : public platform::Windows {
public:
    ShellWindows(WebWindowServices services, const QString& stateFile);

    void show(platform::WindowLabel label) override;
    void hide(platform::WindowLabel label) override;
    void focus(platform::WindowLabel label) override;
    bool isVisible(platform::WindowLabel label) const override;
    void preload(platform::WindowLabel label) override;

    // The popup: converted to a floating panel on its first show (or preload), then placed at the top-right
    // corner of its monitor's work area (clear of panels) on every show, without taking focus.
    Result<void> show();
    void hide();

    WebWindow& window(platform::WindowLabel label) const;
    // Geometry of the windows that were shown in this run (at exit).
    void saveGeometry();

    bool popupConverted() const { return converted_; }
    // Where the popup's top-left corner goes in a monitor's work area (logical coordinates of that screen).
    static QPoint popupPosition(const QRect& workArea, qreal devicePixelRatio, int outerWidthPx);

private:
    // Converts the popup to a panel and creates its native window, once.
    Result<void> preparePanel();

    WindowStateFile state_;
    std::unique_ptr<WebWindow> main_, logs_, popup_;
    // Owned by their windows.
    WorkAreaFit *mainFit_, *logsFit_;
    bool shown_[3] = {false, false, false};
    bool converted_ = false;
};

} // namespace lumetra::shell
