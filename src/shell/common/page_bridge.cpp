/*
 * Joins one page to the command registry and the event bus, with JSON text crossing in both
 * directions. Commands go to the registry under this window's label and answer through a future;
 * bus events come out as a Qt signal through a sink that lives as long as the bridge. The registry
 * and the bus are held by reference and must outlive it.
 */
#include "shell/common/page_bridge.hpp"

#include <QCoroTask>
#include <QPointer>
#include <QPromise>
#include <memory>

namespace lumetra::shell {

PageBridge::PageBridge(platform::WindowLabel window, ipc::CommandRegistry& registry, ipc::EventBus& bus,
                       QObject* parent)
    : QObject(parent), window_(window), registry_(registry), bus_(bus) {
    sink_ = bus_.addSink([this](const std::string& name, const nlohmann::json& payload) {
        Q_EMIT event(QString::fromStdString(name), QString::fromStdString(payload.dump()));
    });
}

PageBridge::~PageBridge() {
    // The sink captures this object, so it must be gone before the object is.
    bus_.removeSink(sink_);
}

QFuture<QString> PageBridge::invoke(const QString& name, const QString& argsJson) {
    // Shared because QPromise cannot be copied and must live on in the callback after this
    // function returns.
    auto promise = std::make_shared<QPromise<QString>>();
    QFuture<QString> future = promise->future();
    promise->start();
    QCoro::connect(registry_.invoke(window_, name.toStdString(), argsJson.toStdString()), this,
                   [promise](const nlohmann::json& envelope) {
                       promise->addResult(QString::fromStdString(envelope.dump()));
                       promise->finish();
                   });
    return future;
}

QString PageBridge::emitEvent(const QString& name, const QString& payloadJson) {
    const std::string event = name.toStdString();
    if (!ipc::EventBus::mayEmitFrom(window_, event))
        return QString::fromStdString(ipc::errorEnvelope("event " + event + " may not be emitted from the " +
                                                         platform::windowLabelName(window_) + " window")
                                          .dump());
    auto payload = nlohmann::json::parse(payloadJson.toStdString(), nullptr, false);
    // With exceptions off, bad JSON parses to a discarded value; the text null is valid and is
    // emitted.
    if (payload.is_discarded())
        return QString::fromStdString(ipc::errorEnvelope("event payload is not JSON").dump());
    bus_.emit(event, payload);
    return QString::fromStdString(ipc::okEnvelope(nullptr).dump());
}

} // namespace lumetra::shell
