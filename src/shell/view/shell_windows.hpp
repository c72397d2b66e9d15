#pragma once
// The view host's windows, main and logs, behind the Windows interface. The popup is not one of them: the
// core draws it.
#include "core/platform/platform.hpp"
#include "shell/view/web_window.hpp"
#include "shell/view/window_state.hpp"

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

    // The window of a label; nothing for the popup.
    WebWindow* window(platform::WindowLabel label) const;
    // Geometry of the windows that were shown in this run (at exit).
    void saveGeometry();

private:
    WindowStateFile state_;
    std::unique_ptr<WebWindow> main_, logs_;
    // Owned by their windows.
    WorkAreaFit *mainFit_, *logsFit_;
    bool shown_[2] = {false, false};
};

} // namespace lumetra::shell
