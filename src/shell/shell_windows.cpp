#include "shell/shell_windows.hpp"

#include "core/base/log.hpp"
#include "shell/platform/linux/x11_connection.hpp"

#include <QEvent>
#include <QGuiApplication>
#include <QQuickWidget>
#include <QQuickWindow>
#include <QScreen>
#include <QTimer>
#include <QWebEngineView>
#include <chrono>
#include <cmath>

namespace lumetra::shell {

namespace {
const Logger kPopupLog("popup");
// Distance from the work area's top and right edges, in logical points.
constexpr int kPopupMargin = 12;
constexpr int kPopupDefaultWidthPx = 400;

// Logs when the page's first frame after a show reaches the window: the surface's first paint after the page
// rendered a new frame. The wall-clock time lets the desktop benchmark compare it with the hotkey's release,
// the time since the show tells the window's part from the core's.
class FirstFrameProbe : public QObject {
public:
    explicit FirstFrameProbe(QQuickWidget* surface)
        : QObject(surface), surface_(surface), shown_(std::chrono::steady_clock::now()) {
        QObject::connect(surface->quickWindow(), &QQuickWindow::afterRendering, this, [this] {
            rendered_ = true;
            renderedAt_ = std::chrono::steady_clock::now();
        });
        surface->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == surface_ && event->type() == QEvent::Paint && rendered_ && !done_) {
            done_ = true;
            // The window's back buffer is flushed right after this paint, before the next event.
            // The size it was painted at: a card that arrived while the panel was hidden has set it already.
            QTimer::singleShot(0, this, [this, frameAt = renderedAt_, size = surface_->window()->size()] {
                using std::chrono::duration_cast;
                using std::chrono::microseconds;
                const auto now = std::chrono::system_clock::now().time_since_epoch();
                // Since the show: how much of the time the window itself takes, and of it the wait for the
                // page's frame (the surface's last rendering before the paint).
                kPopupLog.info("first frame painted at " +
                               std::to_string(duration_cast<microseconds>(now).count()) + " us, " +
                               sinceShow(std::chrono::steady_clock::now()) +
                               " ms after the show (page frame after " + sinceShow(frameAt) + " ms), panel " +
                               std::to_string(size.width()) + "x" + std::to_string(size.height()));
                deleteLater();
            });
        }
        return false;
    }

private:
    // Milliseconds with one decimal.
    std::string sinceShow(std::chrono::steady_clock::time_point at) const {
        const auto tenths = std::chrono::duration_cast<std::chrono::microseconds>(at - shown_).count() / 100;
        return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
    }

    QQuickWidget* surface_;
    std::chrono::steady_clock::time_point shown_;
    std::chrono::steady_clock::time_point renderedAt_;
    bool rendered_ = false;
    bool done_ = false;
};
} // namespace

QPoint ShellWindows::popupPosition(const QRect& workArea, qreal dpr, int outerWidthPx) {
    // The arithmetic is in physical pixels; Qt positions a window relative to its screen's origin in
    // device-independent pixels.
    const int margin = int(std::floor(kPopupMargin * dpr));
    const int widthPx = int(std::lround(workArea.width() * dpr));
    const int xPx = widthPx - outerWidthPx - margin;
    return {workArea.x() + int(std::lround(xPx / dpr)), workArea.y() + int(std::lround(margin / dpr))};
}

ShellWindows::ShellWindows(WebWindowServices services, const QString& stateFile)
    : state_(stateFile), main_(std::make_unique<WebWindow>(platform::WindowLabel::Main, services, &state_)),
      logs_(std::make_unique<WebWindow>(platform::WindowLabel::Logs, services, &state_)),
      popup_(std::make_unique<WebWindow>(platform::WindowLabel::Popup, services, nullptr)),
      mainFit_(new WorkAreaFit(main_.get())), logsFit_(new WorkAreaFit(logs_.get())) {}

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
    WebWindow& shown = window(label);
    if (!shown.isVisible())
        (label == platform::WindowLabel::Main ? mainFit_ : logsFit_)->beforeShow();
    shown_[int(label)] = true;
    shown.show();
    shown.raise();
}

void ShellWindows::hide(platform::WindowLabel label) {
    window(label).hide();
}

void ShellWindows::focus(platform::WindowLabel label) {
    if (label == platform::WindowLabel::Popup)
        return; // the panel never takes focus
    window(label).activateWindow();
}

bool ShellWindows::isVisible(platform::WindowLabel label) const {
    return window(label).isVisible();
}

void ShellWindows::preload(platform::WindowLabel label) {
    window(label).ensurePage();
    // The first show would otherwise pay for the conversion and the native window.
    if (label == platform::WindowLabel::Popup)
        if (auto prepared = preparePanel(); !prepared)
            kPopupLog.error("preload: " + prepared.error());
}

Result<void> ShellWindows::preparePanel() {
    if (converted_)
        return {};
    auto converted = popup_->convertToPanel(linux_backend::compositingManagerRunning());
    if (!converted)
        return Error{"to_panel failed: " + converted.error()};
    converted_ = true;
    popup_->winId();
    kPopupLog.info("converted to panel");
    return {};
}

Result<void> ShellWindows::show() {
    kPopupLog.debug("showing popup panel");
    WebWindow& popup = *popup_;
    if (auto prepared = preparePanel(); !prepared)
        return prepared;
    // The monitor that holds the window, less its panels (_NET_WORKAREA); without one it stays where it was.
    if (QScreen* screen = popup.screen()) {
        const qreal dpr = screen->devicePixelRatio();
        int widthPx = int(std::lround(popup.frameGeometry().width() * dpr));
        if (widthPx <= 0)
            widthPx = kPopupDefaultWidthPx;
        popup.move(popupPosition(screen->availableGeometry(), dpr, widthPx));
    }
    // A withdrawn window loses its manager-set states: ask for them before every map.
    linux_backend::setPanelHints(uint32_t(popup.winId()), false);
    if (QWebEngineView* view = popup.view())
        if (auto* surface = view->findChild<QQuickWidget*>())
            new FirstFrameProbe(surface);
    popup.show();
    popup.raise();
    linux_backend::setPanelHints(uint32_t(popup.winId()), true);
    return {};
}

void ShellWindows::hide() {
    kPopupLog.debug("hiding popup panel");
    popup_->hide();
}

void ShellWindows::saveGeometry() {
    if (shown_[int(platform::WindowLabel::Main)])
        main_->saveGeometryState();
    if (shown_[int(platform::WindowLabel::Logs)])
        logs_->saveGeometryState();
}

} // namespace lumetra::shell
