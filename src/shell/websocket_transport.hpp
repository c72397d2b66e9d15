#pragma once
// Carries web-channel messages over one WebSocket (serve mode).
#include <QWebChannelAbstractTransport>
#include <QWebSocket>

namespace lumetra::shell {

class WebSocketTransport : public QWebChannelAbstractTransport {
    Q_OBJECT
public:
    explicit WebSocketTransport(QWebSocket* socket);
    void sendMessage(const QJsonObject& message) override;

private:
    QWebSocket* socket_;
};

} // namespace lumetra::shell
