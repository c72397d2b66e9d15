#pragma once
// The view host: the child process that holds the three windows and their web pages, so the web engine lives
// only as long as a window or page is needed. It talks to the core over the socket the core named; it exits
// when the core lets it go (every window hidden, no page left) or when the core's socket closes.
#include "core/platform/platform.hpp"
#include "shell/common/paths.hpp"

#include <QFuture>
#include <QObject>
#include <QString>
#include <chrono>

namespace lumetra::shell {

class ViewHost;

// What a page sees as `core` on its web channel: the same surface as PageBridge, answered by the core.
class RemoteBridge : public QObject {
    Q_OBJECT
public:
    RemoteBridge(platform::WindowLabel window, ViewHost& host, QObject* parent);
    ~RemoteBridge() override;

    Q_INVOKABLE QFuture<QString> invoke(const QString& name, const QString& argsJson);
    Q_INVOKABLE QFuture<QString> emitEvent(const QString& name, const QString& payloadJson);

Q_SIGNALS:
    void event(const QString& name, const QString& payloadJson);

private:
    platform::WindowLabel window_;
    ViewHost& host_;
};

// Runs the view host until the core lets it go; the token comes from LUMETRA_VIEW_HOST_TOKEN. A positive
// releaseDelay replaces how long a hidden window keeps its page (for tests).
int runViewHost(const QString& socketName, const Paths& paths, std::chrono::milliseconds releaseDelay = {});

} // namespace lumetra::shell
