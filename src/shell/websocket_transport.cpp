/*
 * Turns each text message of the socket into a JSON object for the web channel, and each outgoing
 * object into one compact text message. Text that fails to parse, or is not an object, is dropped
 * without an answer.
 */
#include "shell/websocket_transport.hpp"

#include <QJsonDocument>
#include <QJsonObject>

namespace lumetra::shell {

WebSocketTransport::WebSocketTransport(QWebSocket* socket)
    : QWebChannelAbstractTransport(socket), socket_(socket) {
    connect(socket, &QWebSocket::textMessageReceived, this, [this](const QString& text) {
        QJsonParseError error;
        const auto doc = QJsonDocument::fromJson(text.toUtf8(), &error);
        if (error.error == QJsonParseError::NoError && doc.isObject())
            Q_EMIT messageReceived(doc.object(), this);
    });
}

void WebSocketTransport::sendMessage(const QJsonObject& message) {
    socket_->sendTextMessage(QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact)));
}

} // namespace lumetra::shell
