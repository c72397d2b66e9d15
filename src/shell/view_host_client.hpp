#pragma once
// The core's side of the windows: they live in a child process (the view host, its own executable beside
// the core's), so the core never loads the web engine. Commands go over a private local socket; the child is
// started when a command needs a window and exits by itself once every window is hidden and its page
// released. Pages reach the core's registry and bus through it: invoke and emit come with the window's label
// (the permissions stay here), every bus event goes to the child.
#include "core/ipc/event_bus.hpp"
#include "core/ipc/registry.hpp"
#include "core/platform/platform.hpp"

#include <QLocalServer>
#include <QPointer>
#include <QProcess>
#include <QStringList>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

namespace lumetra::shell {

class JsonLines;

// The view host executable's name; it is installed in the same folder as the core's.
inline constexpr const char* kViewHostProgram = "lumetra-view";

class ViewHostClient : public platform::Windows {
public:
    // childArguments: what the child needs besides the socket (e.g. --data-dir DIR); program: the view host
    // executable (kViewHostProgram beside this one when empty).
    ViewHostClient(ipc::CommandRegistry& registry, ipc::EventBus& bus, QStringList childArguments,
                   QString program = {});
    ~ViewHostClient() override;

    void show(platform::WindowLabel label) override;
    void hide(platform::WindowLabel label) override;
    void focus(platform::WindowLabel label) override;
    bool isVisible(platform::WindowLabel label) const override;
    void preload(platform::WindowLabel label) override;

    // The environment the child starts with (this process's own when never set).
    void setChildEnvironment(QProcessEnvironment env) { childEnvironment_ = std::move(env); }

    bool pageLoaded(platform::WindowLabel label) const { return loaded_[int(label)]; }
    // Called when a page of the child finished loading.
    std::function<void(platform::WindowLabel label, bool ok)> onPageLoaded;
    // Whether a child process exists (starting, running or exiting).
    bool childRunning() const { return process_ != nullptr; }
    QString serverName() const { return server_.fullServerName(); }

private:
    // Sends (or queues) a command; returns its sequence number.
    long long command(nlohmann::json message, bool needsChild);
    void spawn();
    void accept();
    void onHello(JsonLines* peer, const nlohmann::json& message);
    void onMessage(const nlohmann::json& message);
    void onClosed();
    // The child went (or never came) without connecting: why is logged.
    void onChildFinished(QProcess* process, const std::string& why);
    void reply(long long id, const nlohmann::json& envelope);
    void flushQueue();

    ipc::CommandRegistry& registry_;
    ipc::EventBus& bus_;
    QStringList childArguments_;
    QString program_;
    std::optional<QProcessEnvironment> childEnvironment_;
    QLocalServer server_;
    QByteArray token_;
    std::unique_ptr<QProcess> process_;
    QPointer<JsonLines> channel_;                 // the authenticated child
    std::vector<QPointer<JsonLines>> candidates_; // connections that have not said hello yet
    struct Queued {
        nlohmann::json message;
        bool needsChild;
    };
    std::vector<Queued> queue_;
    bool quitting_ = false; // quit sent, waiting for the child to go
    long long seq_ = 0;
    bool visible_[3] = {false, false, false};
    bool loaded_[3] = {false, false, false};
    int sink_ = 0;
};

} // namespace lumetra::shell
