#pragma once
// One JSON object per line over a local socket: the channel between the core and its view host.
#include <QLocalSocket>
#include <QObject>
#include <functional>
#include <nlohmann/json.hpp>

namespace lumetra::shell {

class JsonLines : public QObject {
public:
    // Takes ownership of the socket. Lines that are not JSON objects are dropped.
    JsonLines(QLocalSocket* socket, std::function<void(const nlohmann::json&)> onMessage,
              std::function<void()> onClosed, QObject* parent = nullptr);

    void setHandlers(std::function<void(const nlohmann::json&)> onMessage, std::function<void()> onClosed) {
        onMessage_ = std::move(onMessage);
        onClosed_ = std::move(onClosed);
    }
    void send(const nlohmann::json& message);
    QLocalSocket* socket() const { return socket_; }
    // Writes what is buffered, waiting at most `ms`.
    void flush(int ms);

private:
    void read();

    QLocalSocket* socket_;
    std::function<void(const nlohmann::json&)> onMessage_;
    std::function<void()> onClosed_;
};

} // namespace lumetra::shell
