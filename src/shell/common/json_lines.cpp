/*
 * Carries JSON messages over a local socket as newline-terminated lines. Incoming data wakes read,
 * which passes each complete line that holds an object to the current message handler, while send
 * queues a line in the socket's buffer and flush pushes that buffer out without the event loop.
 */
#include "shell/common/json_lines.hpp"

#include <QPointer>

namespace lumetra::shell {

JsonLines::JsonLines(QLocalSocket* socket, std::function<void(const nlohmann::json&)> onMessage,
                     std::function<void()> onClosed, QObject* parent)
    : QObject(parent), socket_(socket), onMessage_(std::move(onMessage)), onClosed_(std::move(onClosed)) {
    socket_->setParent(this);
    connect(socket_, &QLocalSocket::readyRead, this, &JsonLines::read);
    connect(socket_, &QLocalSocket::disconnected, this, [this] {
        if (auto handler = onClosed_)
            handler();
    });
}

void JsonLines::send(const nlohmann::json& message) {
    if (socket_->state() != QLocalSocket::ConnectedState)
        return;
    // Without indentation the dump has no raw line breaks (those inside strings are escaped), so
    // the added newline alone ends the message. Invalid UTF-8 is replaced, where the default would
    // throw.
    std::string line = message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    line += '\n';
    socket_->write(line.data(), qint64(line.size()));
}

void JsonLines::flush(int ms) {
    while (socket_->state() == QLocalSocket::ConnectedState && socket_->bytesToWrite() > 0)
        if (!socket_->waitForBytesWritten(ms))
            break;
}

void JsonLines::read() {
    // A handler may delete this object (a rejected peer, the last message before quitting).
    QPointer<JsonLines> alive(this);
    // A partial line stays in the socket until more data arrives.
    while (alive && socket_->canReadLine()) {
        const QByteArray line = socket_->readLine();
        auto message =
            nlohmann::json::parse(line.constData(), line.constData() + line.size(), nullptr, false);
        // A copy: the handler may replace itself.
        if (auto handler = onMessage_; message.is_object() && handler)
            handler(message);
    }
}

} // namespace lumetra::shell
