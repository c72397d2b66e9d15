#pragma once
// The object every page sees as `core` on its web channel: invoke(name, argsJson) and emitEvent(name,
// payloadJson) resolve with a JSON envelope; the signal `event` carries every bus event to the page.
#include "core/ipc/event_bus.hpp"
#include "core/ipc/registry.hpp"

#include <QFuture>
#include <QObject>
#include <QString>

namespace lumetra::shell {

class PageBridge : public QObject {
    Q_OBJECT
public:
    PageBridge(platform::WindowLabel window, ipc::CommandRegistry& registry, ipc::EventBus& bus,
               QObject* parent = nullptr);
    ~PageBridge() override;

    Q_INVOKABLE QFuture<QString> invoke(const QString& name, const QString& argsJson);
    Q_INVOKABLE QString emitEvent(const QString& name, const QString& payloadJson);

Q_SIGNALS:
    void event(const QString& name, const QString& payloadJson);

private:
    platform::WindowLabel window_;
    ipc::CommandRegistry& registry_;
    ipc::EventBus& bus_;
    int sink_ = 0;
};

} // namespace lumetra::shell
