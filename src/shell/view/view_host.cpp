/*
 * Runs the main and logs windows in a process that talks to the core in JSON messages over a local
 * socket. runViewHost() connects, says hello and runs the event loop; ViewHost turns the core's
 * messages into window calls and reports visibility and page loads back. A call from a page goes
 * through its RemoteBridge as a numbered request, and the reply with the same id completes its
 * future. When no window is visible or holds a page for a while, the host reports itself idle and
 * goes on running until it is told to quit.
 */
#include "shell/view/view_host.hpp"

#include "core/base/log.hpp"
#include "shell/common/json_lines.hpp"
#include "shell/view/shell_windows.hpp"

#include <QApplication>
#include <QDesktopServices>
#include <QEvent>
#include <QLocalSocket>
#include <QPromise>
#include <QTimer>
#include <QUrl>
#include <csignal>
#include <cstdio>
#include <map>
#include <memory>
#include <set>

namespace lumetra::shell {

namespace {
const Logger kLog("viewhost");
using nlohmann::json;
using platform::WindowLabel;

// How long every window must stay hidden without a page before the host offers to exit.
constexpr int kIdleExitDelayMs = 2000;
constexpr int kConnectTimeoutMs = 5000;
constexpr WindowLabel kLabels[] = {WindowLabel::Main, WindowLabel::Logs};

// QUrl gives the scheme in lower case, so exact comparison is enough. Links with other schemes,
// such as file, are silently dropped by the caller.
bool isExternalScheme(const QUrl& url) {
    const QString s = url.scheme();
    return s == QLatin1String("http") || s == QLatin1String("https") || s == QLatin1String("mailto") ||
           s == QLatin1String("tel");
}
} // namespace

class ViewHost : public QObject {
public:
    ViewHost(JsonLines& channel, const Paths& paths)
        : channel_(channel),
          windows_(WebWindowServices{[this](WindowLabel label, QObject* parent) -> QObject* {
                                         return new RemoteBridge(label, *this, parent);
                                     },
                                     [](const QUrl& url) {
                                         if (isExternalScheme(url))
                                             QDesktopServices::openUrl(url);
                                     }},
                   paths.config + QStringLiteral("/.window-state.json")) {
        idleTimer_.setSingleShot(true);
        idleTimer_.setInterval(kIdleExitDelayMs);
        // Idleness is checked again at the timeout. The report carries the seq of the last window
        // command handled: if the core has already sent 8, a report with 7 was made before 8
        // arrived.
        connect(&idleTimer_, &QTimer::timeout, this, [this] {
            if (idle())
                channel_.send({{"t", "idle"}, {"seq", seq_}});
        });
        for (WindowLabel label : kLabels) {
            WebWindow& w = *windows_.window(label);
            const std::string name = platform::windowLabelName(label);
            w.installEventFilter(this);
            connect(&w, &WebWindow::pageLoadFinished, this, [this, name](bool ok) {
                channel_.send({{"t", "loaded"}, {"w", name}, {"ok", ok}});
            });
            connect(&w, &WebWindow::pageReleased, this, [this, name] {
                channel_.send({{"t", "released"}, {"w", name}});
                checkIdle();
            });
        }
        channel_.setHandlers([this](const json& m) { onMessage(m); }, [this] { finish(); });
    }

    ~ViewHost() override {
        // The handlers capture this object and the channel outlives it. The event filters go too,
        // because windows_ is destroyed after this body and a Hide event from it must not reach a
        // half-destroyed host.
        channel_.setHandlers(nullptr, nullptr);
        for (WindowLabel label : kLabels)
            windows_.window(label)->removeEventFilter(this);
    }

    // Sends a message under a fresh id and returns a future for the reply's envelope. Ids start at
    // 1, so a reply without an id, read as 0, matches no request. A promise still pending when the
    // host is destroyed cancels its future.
    QFuture<QString> request(json message) {
        auto promise = std::make_shared<QPromise<QString>>();
        promise->start();
        const long long id = ++nextId_;
        pending_[id] = promise;
        message["id"] = id;
        channel_.send(message);
        return promise->future();
    }

    void setReleaseDelay(std::chrono::milliseconds delay) {
        for (WindowLabel label : kLabels)
            windows_.window(label)->setReleaseDelay(delay);
    }

    void add(RemoteBridge* bridge) { bridges_.insert(bridge); }
    void remove(RemoteBridge* bridge) { bridges_.erase(bridge); }

protected:
    // Only observes: returning false lets the window handle the event as usual.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show || event->type() == QEvent::Hide) {
            if (auto* w = qobject_cast<WebWindow*>(watched)) {
                channel_.send({{"t", "visible"},
                               {"w", platform::windowLabelName(w->label())},
                               {"v", event->type() == QEvent::Show}});
                // After the hide has been handled (the page's release timer starts then).
                QTimer::singleShot(0, this, [this] { checkIdle(); });
            }
        }
        return false;
    }

private:
    // A hidden window that still has its page keeps the host busy.
    bool idle() const {
        for (WindowLabel label : kLabels) {
            const WebWindow& w = *windows_.window(label);
            if (w.isVisible() || w.hasPage())
                return false;
        }
        return true;
    }

    // Starting a running timer begins its interval anew: a check at 1500 ms that still finds the
    // host idle moves the report to 3500 ms.
    void checkIdle() {
        if (idle())
            idleTimer_.start();
        else
            idleTimer_.stop();
    }

    void onMessage(const json& m) {
        const std::string type = m.value("t", std::string());
        if (type == "event") {
            const QString name = QString::fromStdString(m.value("name", std::string()));
            const QString payload = QString::fromStdString(
                m.contains("payload") ? m["payload"].dump(-1, ' ', false, json::error_handler_t::replace)
                                      : "null");
            // A page may go away while its bridge is told.
            const std::set<RemoteBridge*> bridges = bridges_;
            // Looping over the copy stays valid while bridges_ changes, and the lookup skips a
            // pointer whose bridge has been deleted meanwhile.
            for (RemoteBridge* b : bridges)
                if (bridges_.count(b))
                    Q_EMIT b->event(name, payload);
            return;
        }
        if (type == "reply") {
            const auto it = pending_.find(m.value("id", 0LL));
            if (it == pending_.end())
                return;
            // Taken out of the map before it is completed, so code that runs on completion and
            // sends a new request finds pending_ already settled.
            auto promise = it->second;
            pending_.erase(it);
            promise->addResult(QString::fromStdString(
                m.value("envelope", json()).dump(-1, ' ', false, json::error_handler_t::replace)));
            promise->finish();
            return;
        }
        if (type == "quit") {
            finish();
            return;
        }
        // A message without a seq keeps the last one. An unknown type or window name matches no
        // branch below, yet its seq still counts.
        seq_ = m.value("seq", seq_);
        const auto label = platform::windowLabelFromName(m.value("w", std::string()));
        if (label && type == "show") {
            windows_.show(*label);
        } else if (label && type == "hide") {
            windows_.hide(*label);
        } else if (label && type == "focus") {
            windows_.focus(*label);
        } else if (label && type == "preload") {
            windows_.preload(*label);
        }
        // A command may change nothing, such as hiding a hidden window, and then no Hide event
        // leads to a check; this one makes sure the idle report follows with the new seq.
        checkIdle();
    }

    // Can be reached by a quit message and by the channel's second handler; the flag lets only the
    // first call act.
    void finish() {
        if (finishing_)
            return;
        finishing_ = true;
        windows_.saveGeometry();
        channel_.flush(1000);
        QCoreApplication::exit(0);
    }

    JsonLines& channel_;
    // Before the windows: their pages' bridges leave this set when the windows go.
    std::set<RemoteBridge*> bridges_;
    std::map<long long, std::shared_ptr<QPromise<QString>>> pending_;
    long long seq_ = 0;
    long long nextId_ = 0;
    bool finishing_ = false;
    QTimer idleTimer_;
    ShellWindows windows_;
};

RemoteBridge::RemoteBridge(platform::WindowLabel window, ViewHost& host, QObject* parent)
    : QObject(parent), window_(window), host_(host) {
    // Registration is what brings the core's events to this bridge. The destructor undoes it
    // through host_, so the host must outlive its bridges.
    host_.add(this);
}

RemoteBridge::~RemoteBridge() {
    host_.remove(this);
}

QFuture<QString> RemoteBridge::invoke(const QString& name, const QString& argsJson) {
    // The arguments travel as a string of JSON text and are not parsed here.
    return host_.request({{"t", "invoke"},
                          {"w", platform::windowLabelName(window_)},
                          {"name", name.toStdString()},
                          {"args", argsJson.toStdString()}});
}

QFuture<QString> RemoteBridge::emitEvent(const QString& name, const QString& payloadJson) {
    return host_.request({{"t", "emit"},
                          {"w", platform::windowLabelName(window_)},
                          {"name", name.toStdString()},
                          {"payload", payloadJson.toStdString()}});
}

// Needs an existing QApplication. Returns 1 when the core cannot be reached, otherwise the event
// loop's exit code.
int runViewHost(const QString& socketName, const Paths& paths, std::chrono::milliseconds releaseDelay) {
    // Ctrl+C in a terminal reaches the whole process group: the core quits and then ends this process in
    // order (window state saved), which an interrupt here would cut short.
    std::signal(SIGINT, SIG_IGN);
    const QByteArray token = qgetenv("LUMETRA_VIEW_HOST_TOKEN");
    // The web engine's own processes need not see it.
    qunsetenv("LUMETRA_VIEW_HOST_TOKEN");
    auto* socket = new QLocalSocket;
    socket->connectToServer(socketName);
    // Blocks, since no event loop is running yet.
    if (!socket->waitForConnected(kConnectTimeoutMs)) {
        std::fprintf(stderr, "lumetra view host: cannot reach the core: %s\n",
                     qPrintable(socket->errorString()));
        delete socket;
        return 1;
    }
    JsonLines channel(socket, nullptr, nullptr);
    // Sent before the log sink is set and the windows exist, so nothing else can precede the
    // hello.
    channel.send({{"t", "hello"}, {"token", token.toStdString()}});
    // Records go to the core's log facility; only the core writes the log file.
    setLogSink([&channel](LogLevel level, std::string_view target, std::string_view message) {
        if (level < LogLevel::Info)
            return;
        channel.send({{"t", "log"}, {"level", int(level)}, {"target", target}, {"message", message}});
    });
    int rc = 0;
    {
        // The inner block destroys the host and its windows while the channel and the log sink
        // still work.
        ViewHost host(channel, paths);
        // Zero or a negative delay leaves the windows' own setting alone.
        if (releaseDelay.count() > 0)
            host.setReleaseDelay(releaseDelay);
        rc = QApplication::exec();
    }
    // The sink refers to the local channel, so it is cleared before the channel goes out of scope.
    setLogSink(nullptr);
    channel.flush(1000);
    return rc;
}

} // namespace lumetra::shell
