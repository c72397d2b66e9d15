/*
 * Keeps the main and logs windows and ties the life of a web page to how long each window is in
 * use. Showing or preloading a window builds the view, page, channel and bridge and loads the
 * bundled interface; hiding it starts a timer that tears them down again. A set view_ means a page
 * exists, while loading_ holds back the timer's release until the load has ended. Closing a window
 * only hides it, so the widget can be shown again.
 */
#include "shell/view/web_window.hpp"

#include "core/base/log.hpp"
#include "shell/common/icons.hpp"
#include "shell/common/page_bridge.hpp"
#include "shell/view/window_state.hpp"

#include <QCloseEvent>
#include <QFile>
#include <QShortcut>
#include <QVBoxLayout>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineView>

namespace lumetra::shell {

namespace {

const Logger kLog("app");

struct WindowSpec {
    const char* title;
    QSize size;
    // Below this the pages' narrow layouts run out of room.
    QSize minimum;
};

WindowSpec specFor(platform::WindowLabel label) {
    switch (label) {
    case platform::WindowLabel::Main:
        return {"Lumetra", {800, 600}, {640, 480}};
    case platform::WindowLabel::Logs:
        return {"Lumetra — Logs", {720, 520}, {480, 320}};
    case platform::WindowLabel::Popup:
        break; // drawn by the core, not a page
    }
    return {"Lumetra", {800, 600}, {640, 480}};
}

bool isExternalScheme(const QUrl& url) {
    const QString s = url.scheme();
    return s == QLatin1String("http") || s == QLatin1String("https") || s == QLatin1String("mailto") ||
           s == QLatin1String("tel");
}

// Only our bundled pages are ever loaded: the engine gets no security support for remote content.
class AppPage : public QWebEnginePage {
public:
    AppPage(QWebEngineProfile* profile, WebWindow* window, std::function<void(const QUrl&)> openExternally)
        : QWebEnginePage(profile, window), window_(window), openExternally_(std::move(openExternally)) {}

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool isMainFrame) override {
        // qrc passes in each frame, data and about only in subframes. An https subframe is refused
        // here without being opened outside; an https link in the main frame falls through to the
        // lines below.
        if (url.scheme() == QLatin1String("qrc") || !isMainFrame)
            return url.scheme() == QLatin1String("qrc") || url.scheme() == QLatin1String("data") ||
                   url.scheme() == QLatin1String("about");
        if (isExternalScheme(url) && openExternally_)
            openExternally_(url);
        // Refused even after the handover, so the interface stays in place while the link opens
        // elsewhere.
        return false;
    }

    QWebEnginePage* createWindow(WebWindowType) override {
        // target="_blank": catch the URL in a throw-away page and open it outside.
        auto* catcher = new QWebEnginePage(profile(), this);
        connect(catcher, &QWebEnginePage::urlChanged, this, [this, catcher](const QUrl& url) {
            if (isExternalScheme(url) && openExternally_)
                openExternally_(url);
            catcher->deleteLater();
        });
        return catcher;
    }

    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message, int line,
                                  const QString& source) override {
        Q_EMIT window_->consoleMessage(int(level), message, line, source);
        if (level == ErrorMessageLevel)
            Logger("webview").error(
                QStringLiteral("%1 (%2:%3)").arg(message, source).arg(line).toStdString());
    }

private:
    WebWindow* window_;
    std::function<void(const QUrl&)> openExternally_;
};

// One profile serves the pages of both windows. Nothing here deletes it, so it outlives them, as
// Qt WebEngine requires of a profile.
QWebEngineProfile* sharedProfile() {
    // Off the record: the pages keep nothing on disk; the core owns all persistent state.
    static QWebEngineProfile* profile = [] {
        auto* p = new QWebEngineProfile();
        QFile script(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
        script.open(QIODevice::ReadOnly);
        QWebEngineScript channelScript;
        channelScript.setName(QStringLiteral("qwebchannel"));
        channelScript.setSourceCode(QString::fromUtf8(script.readAll()));
        // Injected before the page's own scripts run, and in their world, so they find QWebChannel
        // already defined.
        channelScript.setInjectionPoint(QWebEngineScript::DocumentCreation);
        channelScript.setWorldId(QWebEngineScript::MainWorld);
        p->scripts()->insert(channelScript);
        return p;
    }();
    return profile;
}

} // namespace

WebWindowServices localServices(ipc::CommandRegistry& registry, ipc::EventBus& bus,
                                std::function<void(const QUrl&)> openExternally) {
    // Registry and bus are captured by reference: both must outlive the returned services and the
    // windows that use them.
    return {[&registry, &bus](platform::WindowLabel window, QObject* parent) -> QObject* {
                return new PageBridge(window, registry, bus, parent);
            },
            std::move(openExternally)};
}

WebWindow::WebWindow(platform::WindowLabel label, WebWindowServices services, WindowStateFile* state)
    : label_(label), services_(std::move(services)), state_(state) {
    const WindowSpec spec = specFor(label);
    setWindowTitle(QString::fromUtf8(spec.title));
    setWindowIcon(applicationIcon());
    if (!spec.minimum.isEmpty())
        setMinimumSize(spec.minimum);
    resize(spec.size);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // Applied after the default size, so a saved geometry wins; with no state file or no valid
    // entry the default stays.
    if (state_) {
        if (auto geometry = state_->load(QString::fromStdString(platform::windowLabelName(label))))
            setGeometry(*geometry);
    }
    if (label == platform::WindowLabel::Logs)
        for (const QKeySequence& keys : {QKeySequence(Qt::Key_Escape), QKeySequence(QKeySequence::Close)})
            connect(new QShortcut(keys, this), &QShortcut::activated, this, &QWidget::close);
    releaseTimer_.setSingleShot(true);
    releaseTimer_.setInterval(kPageReleaseDelay);
    // A page still loading is not idle: it goes once it has loaded and stayed hidden for the delay (a slow
    // preload would otherwise be dropped before it ever answered).
    connect(&releaseTimer_, &QTimer::timeout, this, [this] {
        if (!loading_)
            releasePage();
    });
}

// Drops the page while this is still a whole WebWindow, because the page keeps a raw pointer back
// to it.
WebWindow::~WebWindow() {
    releasePage(false);
}

void WebWindow::setReleaseDelay(std::chrono::milliseconds delay) {
    releaseTimer_.setInterval(delay);
}

// Can be called repeatedly: an existing page is kept, but for a hidden window the countdown begins
// again.
void WebWindow::ensurePage() {
    // A page made for a hidden window (a preload) is released like that of a window that was hidden.
    if (isVisible())
        releaseTimer_.stop();
    else
        releaseTimer_.start();
    if (view_)
        return;
    view_ = new QWebEngineView(this);
    auto* page = new AppPage(sharedProfile(), this, services_.openExternally);
    view_->setPage(page);
    // The page owns the channel and the channel owns the bridge, so deleting the page takes both
    // along. The bridge is registered before the load starts, so the page finds core when it
    // connects.
    channel_ = new QWebChannel(page);
    bridge_ = services_.makeBridge(label_, channel_);
    channel_->registerObject(QStringLiteral("core"), bridge_);
    page->setWebChannel(channel_);
    // The page names its window in the interface language.
    connect(page, &QWebEnginePage::titleChanged, this, [this](const QString& title) {
        if (!title.isEmpty())
            setWindowTitle(title);
    });
    connect(page, &QWebEnginePage::loadFinished, this, [this](bool ok) {
        loaded_ = ok;
        // A failed load ends the loading state too, or the page could never be released by the
        // timer. With a delay of 5 minutes and a preload that takes 6, the timer fires at 5 and
        // does nothing, restarts here at 6 and releases the page at 11.
        loading_ = false;
        if (!isVisible())
            releaseTimer_.start();
        Q_EMIT pageLoadFinished(ok);
    });
    layout()->addWidget(view_);
    const QString label = QString::fromStdString(platform::windowLabelName(label_));
    loading_ = true;
    view_->load(QUrl(QStringLiteral("qrc:/ui/index.html?window=") + label));
}

void WebWindow::releasePage(bool notify) {
    if (!view_)
        return;
    // The page is a child of the window, not of the view, so deleting the view leaves it alive and
    // it needs its own delete.
    QWebEnginePage* page = view_->page();
    delete view_;
    delete page;
    view_ = nullptr;
    channel_ = nullptr;
    bridge_ = nullptr;
    loaded_ = false;
    loading_ = false;
    // Sent last, when the fields are already cleared, so a receiver sees hasPage() as false and
    // may call ensurePage() again.
    if (notify)
        Q_EMIT pageReleased();
}

void WebWindow::saveGeometryState() {
    if (state_)
        state_->save(QString::fromStdString(platform::windowLabelName(label_)), geometry());
}

void WebWindow::showEvent(QShowEvent* event) {
    ensurePage();
    releaseTimer_.stop();
    QWidget::showEvent(event);
}

void WebWindow::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    releaseTimer_.start();
}

void WebWindow::closeEvent(QCloseEvent* event) {
    if (label_ == platform::WindowLabel::Main) {
        kLog.debug("main window close requested, flushing geometry");
        saveGeometryState();
    }
    // Turning the close into a hide keeps the widget alive and lets hideEvent start the countdown.
    event->ignore();
    hide();
}

} // namespace lumetra::shell
