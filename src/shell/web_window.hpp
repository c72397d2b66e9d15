#pragma once
// One of the three windows. Its web page exists only while needed: created on first show (or preload) and
// released after the window has stayed hidden for kPageReleaseDelay, counted from when the page had loaded.
#include "core/ipc/event_bus.hpp"
#include "core/ipc/registry.hpp"
#include "core/platform/platform.hpp"

#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <functional>

class QWebEngineView;
class QWebChannel;

namespace lumetra::shell {

class WindowStateFile;

// The popup page's second channel object, `panel`: the card reports the height it needs, and the panel takes
// it (up to the popup's default height), so a short card is not drawn in a mostly empty panel.
class PanelFit : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    Q_INVOKABLE void fitHeight(int cssPixels) { Q_EMIT heightWanted(cssPixels); }

Q_SIGNALS:
    void heightWanted(int cssPixels);
};

inline constexpr std::chrono::minutes kPageReleaseDelay{5};

struct WebWindowServices {
    // Makes the object a page sees as `core` on its web channel, owned by `parent` (the page's channel).
    std::function<QObject*(platform::WindowLabel window, QObject* parent)> makeBridge;
    // Opens a link outside the app (http, https, mailto, tel only).
    std::function<void(const QUrl&)> openExternally;
};

// Pages talking to a registry and bus in this process (PageBridge).
WebWindowServices localServices(ipc::CommandRegistry& registry, ipc::EventBus& bus,
                                std::function<void(const QUrl&)> openExternally = {});

class WebWindow : public QWidget {
    Q_OBJECT
public:
    WebWindow(platform::WindowLabel label, WebWindowServices services, WindowStateFile* state);
    ~WebWindow() override;

    platform::WindowLabel label() const { return label_; }
    void ensurePage();
    bool hasPage() const { return view_ != nullptr; }
    bool pageLoaded() const { return loaded_; }
    QWebEngineView* view() const { return view_; }
    void saveGeometryState();
    // The popup only: floating panel that never takes focus. With a compositing manager the corners are
    // rounded over a transparent background; without one the card is opaque and the window shaped instead.
    Result<void> convertToPanel(bool composited);
    bool opaqueCard() const { return opaqueCard_; }
    // For tests and benchmarks: how long a hidden window keeps its page.
    void setReleaseDelay(std::chrono::milliseconds delay);

Q_SIGNALS:
    void pageLoadFinished(bool ok);
    // The page was released (not emitted when the window is destroyed).
    void pageReleased();
    void consoleMessage(int level, const QString& message, int line, const QString& source);

protected:
    void closeEvent(QCloseEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void releasePage(bool notify = true);
    void updatePanelMask();
    void fitPanelHeight(int cssPixels);

    platform::WindowLabel label_;
    WebWindowServices services_;
    WindowStateFile* state_;
    QWebEngineView* view_ = nullptr;
    QWebChannel* channel_ = nullptr;
    QObject* bridge_ = nullptr;
    bool loaded_ = false;
    bool loading_ = false;
    bool panel_ = false;
    bool opaqueCard_ = false;
    QTimer releaseTimer_;
};

} // namespace lumetra::shell
