#include "shell/shell_windows.hpp"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>

namespace lumetra::shell {

namespace {
constexpr int kPopupMargin = 16;
}

ShellWindows::ShellWindows(WebWindowServices services, const QString& stateFile)
    : state_(stateFile), main_(std::make_unique<WebWindow>(platform::WindowLabel::Main, services, &state_)),
      logs_(std::make_unique<WebWindow>(platform::WindowLabel::Logs, services, &state_)),
      popup_(std::make_unique<WebWindow>(platform::WindowLabel::Popup, services, nullptr)) {}

WebWindow& ShellWindows::window(platform::WindowLabel label) const {
    switch (label) {
    case platform::WindowLabel::Logs:
        return *logs_;
    case platform::WindowLabel::Popup:
        return *popup_;
    case platform::WindowLabel::Main:
        break;
    }
    return *main_;
}

void ShellWindows::show(platform::WindowLabel label) {
    if (label == platform::WindowLabel::Popup) {
        show();
        return;
    }
    shown_[int(label)] = true;
    window(label).show();
    window(label).raise();
}

void ShellWindows::hide(platform::WindowLabel label) { window(label).hide(); }

void ShellWindows::focus(platform::WindowLabel label) {
    if (label == platform::WindowLabel::Popup)
        return; // the panel never takes focus
    window(label).activateWindow();
}

bool ShellWindows::isVisible(platform::WindowLabel label) const { return window(label).isVisible(); }

void ShellWindows::preload(platform::WindowLabel label) { window(label).ensurePage(); }

Result<void> ShellWindows::show() {
    WebWindow& popup = *popup_;
    QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (screen) {
        const QRect area = screen->availableGeometry();
        popup.move(area.right() - popup.width() - kPopupMargin + 1, area.top() + kPopupMargin);
    }
    popup.show();
    popup.raise();
    return {};
}

void ShellWindows::hide() { popup_->hide(); }

void ShellWindows::saveGeometry() {
    if (shown_[int(platform::WindowLabel::Main)])
        main_->saveGeometryState();
    if (shown_[int(platform::WindowLabel::Logs)])
        logs_->saveGeometryState();
}

} // namespace lumetra::shell
