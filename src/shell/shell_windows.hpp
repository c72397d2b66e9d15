#pragma once
// The three windows behind the platform interfaces the core uses: Windows and the popup panel.
#include "core/platform/platform.hpp"
#include "shell/web_window.hpp"
#include "shell/window_state.hpp"

#include <memory>

namespace lumetra::shell {

class ShellWindows : public platform::Windows, public platform::PopupPanel {
public:
    ShellWindows(WebWindowServices services, const QString& stateFile);

    void show(platform::WindowLabel label) override;
    void hide(platform::WindowLabel label) override;
    void focus(platform::WindowLabel label) override;
    bool isVisible(platform::WindowLabel label) const override;
    void preload(platform::WindowLabel label) override;

    // The popup: converted to a floating panel on its first show, then placed at the top-right corner of its
    // monitor on every show, without taking focus.
    Result<void> show() override;
    void hide() override;

    WebWindow& window(platform::WindowLabel label) const;
    // Geometry of the windows that were shown in this run (at exit).
    void saveGeometry();

    bool popupConverted() const { return converted_; }
    // Where the popup's top-left corner goes on a monitor (logical coordinates of that monitor's screen).
    static QPoint popupPosition(const QRect& monitor, qreal devicePixelRatio, int outerWidthPx);

private:
    WindowStateFile state_;
    std::unique_ptr<WebWindow> main_, logs_, popup_;
    bool shown_[3] = {false, false, false};
    bool converted_ = false;
};

} // namespace lumetra::shell
