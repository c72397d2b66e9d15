#pragma once
// The main or the logs window. Its web page exists only while needed: created on first show (or preload) and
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

private:
    void releasePage(bool notify = true);

    platform::WindowLabel label_;
    WebWindowServices services_;
    WindowStateFile* state_;
    QWebEngineView* view_ = nullptr;
    QWebChannel* channel_ = nullptr;
    QObject* bridge_ = nullptr;
    bool loaded_ = false;
    bool loading_ = false;
    QTimer releaseTimer_;
};

} // namespace lumetra::shell
