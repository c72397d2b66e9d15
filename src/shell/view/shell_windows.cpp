/*
 * Carries out show, hide, focus and preload on the main and logs windows by label. These calls
 * look the window up through window(), whose null for the popup turns them into no-ops.
 */
#include "shell/view/shell_windows.hpp"

namespace lumetra::shell {

ShellWindows::ShellWindows(WebWindowServices services, const QString& stateFile)
    : state_(stateFile), main_(std::make_unique<WebWindow>(platform::WindowLabel::Main, services, &state_)),
      logs_(std::make_unique<WebWindow>(platform::WindowLabel::Logs, services, &state_)),
      mainFit_(new WorkAreaFit(main_.get())), logsFit_(new WorkAreaFit(logs_.get())) {}

WebWindow* ShellWindows::window(platform::WindowLabel label) const {
    switch (label) {
    case platform::WindowLabel::Main:
        return main_.get();
    case platform::WindowLabel::Logs:
        return logs_.get();
    case platform::WindowLabel::Popup:
        break;
    }
    return nullptr;
}

void ShellWindows::show(platform::WindowLabel label) {
    WebWindow* w = window(label);
    if (!w)
        return;
    const bool logs = label == platform::WindowLabel::Logs;
    // Only the step from hidden to visible is prepared; a window already on screen is just raised.
    if (!w->isVisible())
        (logs ? logsFit_ : mainFit_)->beforeShow();
    // The bool is the index: false gives slot 0 for main, true slot 1 for logs, as saveGeometry()
    // reads them. A later hide leaves the flag set, so the geometry is still saved.
    shown_[logs] = true;
    w->show();
    w->raise();
}

void ShellWindows::hide(platform::WindowLabel label) {
    if (WebWindow* w = window(label))
        w->hide();
}

void ShellWindows::focus(platform::WindowLabel label) {
    if (WebWindow* w = window(label))
        w->activateWindow();
}

bool ShellWindows::isVisible(platform::WindowLabel label) const {
    const WebWindow* w = window(label);
    return w && w->isVisible();
}

void ShellWindows::preload(platform::WindowLabel label) {
    if (WebWindow* w = window(label))
        w->ensurePage();
}

void ShellWindows::saveGeometry() {
    if (shown_[0])
        main_->saveGeometryState();
    if (shown_[1])
        logs_->saveGeometryState();
}

} // namespace lumetra::shell
