#pragma once
// Serve mode: the UI and the command channel over HTTP and a WebSocket on loopback, for browser tests.
// Nothing is served without the random token printed at start, and the socket also checks the page's Origin,
// because any local web page may open a loopback WebSocket.
#include "core/ipc/event_bus.hpp"
#include "core/ipc/registry.hpp"

#include <QHostAddress>
#include <QTcpServer>
#include <QWebSocketServer>

namespace lumetra::shell {

class ServeServer : public QObject {
    Q_OBJECT
public:
    ServeServer(ipc::CommandRegistry& registry, ipc::EventBus& bus);
    // Loopback addresses only; port 0 picks a free one.
    bool listen(const QHostAddress& host, quint16 port, QString* error);
    QString token() const { return token_; }
    QString origin() const;
    quint16 port() const { return tcp_.serverPort(); }
    // How long a connection may take to send its request head (10 s; shorter in tests).
    void setHeaderTimeout(int ms) { headerTimeoutMs_ = ms; }

private:
    void onConnection(QTcpSocket* socket);
    void handleHttp(QTcpSocket* socket, const QByteArray& head);
    void handleChannel(QTcpSocket* socket, const QByteArray& head);
    void attachChannel(QWebSocket* socket, platform::WindowLabel window);

    ipc::CommandRegistry& registry_;
    ipc::EventBus& bus_;
    QString token_;
    int headerTimeoutMs_;
    QTcpServer tcp_;
    QWebSocketServer ws_;
};

// Runs serve mode until the process is stopped: prints the address line and keeps the core alive.
int runServe(const QString& hostPort, ipc::CommandRegistry& registry, ipc::EventBus& bus);

} // namespace lumetra::shell
