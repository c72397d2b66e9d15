/*
 * Serves the UI's resource files and a WebSocket command channel from one loopback TCP port. A
 * connection's request head is peeked at until its blank line arrives; then the Upgrade header
 * decides its path. Plain requests are answered from Qt resources and closed, while upgrades go,
 * still unread, to a QWebSocketServer that does not listen itself. Each accepted WebSocket gets
 * its own web channel and bridge onto the shared command registry and event bus. One random token,
 * made at construction, gates both paths.
 */
#include "shell/serve_server.hpp"

#include "core/base/log.hpp"
#include "shell/common/page_bridge.hpp"
#include "shell/websocket_transport.hpp"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTcpSocket>
#include <QTextStream>
#include <QTimer>
#include <QUrlQuery>
#include <QWebChannel>
#include <cstdio>

namespace lumetra::shell {

namespace {

const Logger kLog("serve");
constexpr qsizetype kMaxHeader = 16 * 1024;
// A client that has not sent its whole request head by then is cut off: half-open connections would
// otherwise stay for ever.
constexpr int kHeaderTimeoutMs = 10000;

// 24 random bytes become 48 hex digits, which need no escaping in a URL query or a cookie.
QString randomToken() {
    QByteArray bytes(24, Qt::Uninitialized);
    QRandomGenerator::system()->generate(bytes.begin(), bytes.end());
    return QString::fromLatin1(bytes.toHex());
}

// The name must be given in lower case, since only the header's own name is lowered. Trimming also
// removes the '\r' that splitting at '\n' leaves. The first match wins, and a missing header gives
// the same empty result as an empty one.
QByteArray headerValue(const QByteArray& head, const QByteArray& name) {
    for (const QByteArray& line : head.split('\n')) {
        const int colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().toLower() == name)
            return line.mid(colon + 1).trimmed();
    }
    return {};
}

QByteArray contentType(const QString& path) {
    const QString ext = QFileInfo(path).suffix();
    if (ext == QLatin1String("html"))
        return "text/html; charset=utf-8";
    if (ext == QLatin1String("js"))
        return "text/javascript; charset=utf-8";
    if (ext == QLatin1String("css"))
        return "text/css; charset=utf-8";
    if (ext == QLatin1String("json"))
        return "application/json";
    if (ext == QLatin1String("svg"))
        return "image/svg+xml";
    if (ext == QLatin1String("png"))
        return "image/png";
    if (ext == QLatin1String("woff2"))
        return "font/woff2";
    return "application/octet-stream";
}

// Extra headers must each end with their own CRLF, because the blank line that ends the head
// follows them directly. disconnectFromHost closes only after the pending bytes are written, so
// the body is not cut off.
void respond(QTcpSocket* socket, int status, const QByteArray& reason, const QByteArray& type,
             const QByteArray& body, const QByteArray& extraHeaders = {}) {
    QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason + "\r\n";
    out += "Content-Type: " + type + "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n";
    out += "Cache-Control: no-store\r\nConnection: close\r\n" + extraHeaders + "\r\n";
    out += body;
    socket->write(out);
    socket->disconnectFromHost();
}

} // namespace

ServeServer::ServeServer(ipc::CommandRegistry& registry, ipc::EventBus& bus)
    : registry_(registry), bus_(bus), token_(randomToken()), headerTimeoutMs_(kHeaderTimeoutMs),
      ws_(QStringLiteral("lumetra"), QWebSocketServer::NonSecureMode) {
    connect(&tcp_, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = tcp_.nextPendingConnection())
            onConnection(socket);
    });
    // Fires for sockets passed in by handleChannel, once their handshake is complete. A missing or
    // unknown window name falls back to Main.
    connect(&ws_, &QWebSocketServer::newConnection, this, [this] {
        while (QWebSocket* socket = ws_.nextPendingConnection()) {
            const QUrlQuery query(socket->requestUrl());
            const auto window =
                platform::windowLabelFromName(query.queryItemValue(QStringLiteral("window")).toStdString());
            attachChannel(socket, window.value_or(platform::WindowLabel::Main));
        }
    });
}

// Compared as text with the browser's Origin header, so a page opened through localhost does not
// match 127.0.0.1. The port is known only after listen() has succeeded.
QString ServeServer::origin() const {
    return QStringLiteral("http://%1:%2").arg(tcp_.serverAddress().toString()).arg(tcp_.serverPort());
}

bool ServeServer::listen(const QHostAddress& host, quint16 port, QString* error) {
    // Host names are not resolved: "localhost" gives a null QHostAddress, which is not loopback
    // and is refused here.
    if (!host.isLoopback()) {
        *error = QStringLiteral("serve mode listens on loopback only");
        return false;
    }
    if (!tcp_.listen(host, port)) {
        *error = tcp_.errorString();
        return false;
    }
    return true;
}

void ServeServer::onConnection(QTcpSocket* socket) {
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    // A child of the socket, so it goes when the socket does.
    auto* headerDeadline = new QTimer(socket);
    headerDeadline->setSingleShot(true);
    connect(headerDeadline, &QTimer::timeout, socket, [socket] {
        kLog.debug("request head not complete in time; connection closed");
        socket->abort();
    });
    headerDeadline->start(headerTimeoutMs_);
    connect(socket, &QTcpSocket::readyRead, this, [this, socket, headerDeadline] {
        // Peek, so a WebSocket handshake stays unread for the WebSocket server.
        const QByteArray head = socket->peek(kMaxHeader);
        const qsizetype end = head.indexOf("\r\n\r\n");
        // An incomplete head waits for the next readyRead; one that fills all 16384 peeked bytes
        // without a blank line gets a 431.
        if (end < 0) {
            if (head.size() >= kMaxHeader)
                respond(socket, 431, "Request Header Fields Too Large", "text/plain", "header too large");
            return;
        }
        // Without this stop, an open WebSocket would be aborted when the deadline passed.
        headerDeadline->stop();
        disconnect(socket, &QTcpSocket::readyRead, this, nullptr);
        // The head leaves out its closing blank line, hence the 4 extra bytes both handlers read.
        const QByteArray request = head.left(end);
        if (headerValue(request, "upgrade").toLower() == "websocket")
            handleChannel(socket, request);
        else
            handleHttp(socket, request);
    });
}

void ServeServer::handleHttp(QTcpSocket* socket, const QByteArray& head) {
    socket->read(head.size() + 4);
    const QList<QByteArray> requestLine = head.left(head.indexOf("\r\n")).split(' ');
    if (requestLine.size() < 2 || (requestLine[0] != "GET" && requestLine[0] != "HEAD")) {
        respond(socket, 405, "Method Not Allowed", "text/plain", "method not allowed");
        return;
    }
    const QUrl url(QString::fromLatin1(requestLine[1]));
    const QString queryToken = QUrlQuery(url).queryItemValue(QStringLiteral("token"));
    const QByteArray cookie = headerValue(head, "cookie");
    const bool cookieOk = cookie.contains("lumetra_token=" + token_.toLatin1());
    // Either proof is enough: the first page load brings the token in its query, later requests
    // the cookie set by a 200 reply.
    if (queryToken != token_ && !cookieOk) {
        respond(socket, 403, "Forbidden", "text/plain", "token required");
        return;
    }
    QString path = url.path();
    if (path.isEmpty() || path == QLatin1String("/"))
        path = QStringLiteral("/index.html");
    if (path.contains(QLatin1String("..")))
        path = QStringLiteral("/missing");
    // Qt's WebChannel module supplies this script from its own resources; other paths map under
    // :/ui, so "/" opens :/ui/index.html.
    const QString resource = path == QLatin1String("/qwebchannel.js")
                                 ? QStringLiteral(":/qtwebchannel/qwebchannel.js")
                                 : QStringLiteral(":/ui") + path;
    QFile file(resource);
    if (!file.open(QIODevice::ReadOnly)) {
        respond(socket, 404, "Not Found", "text/plain", "not found");
        return;
    }
    // The page's own requests (scripts, styles) carry the token as a cookie.
    const QByteArray setCookie =
        "Set-Cookie: lumetra_token=" + token_.toLatin1() + "; HttpOnly; SameSite=Strict; Path=/\r\n";
    respond(socket, 200, "OK", contentType(path), requestLine[0] == "HEAD" ? QByteArray() : file.readAll(),
            setCookie);
}

void ServeServer::handleChannel(QTcpSocket* socket, const QByteArray& head) {
    const QList<QByteArray> requestLine = head.left(head.indexOf("\r\n")).split(' ');
    const QUrl url(QString::fromLatin1(requestLine.value(1)));
    // Unlike plain requests, the channel takes the token from the query alone; the cookie is not
    // consulted.
    const bool tokenOk = QUrlQuery(url).queryItemValue(QStringLiteral("token")) == token_;
    const bool originOk = QString::fromLatin1(headerValue(head, "origin")) == origin();
    if (url.path() != QLatin1String("/channel") || !tokenOk || !originOk) {
        kLog.warn("refused a channel connection (bad token or origin)");
        socket->read(head.size() + 4);
        respond(socket, 403, "Forbidden", "text/plain", "forbidden");
        return;
    }
    // The WebSocket server takes over the socket, so our deleteLater on disconnect must go first.
    // The refusal above still relies on it.
    disconnect(socket, nullptr, nullptr, nullptr);
    ws_.handleConnection(socket);
}

void ServeServer::attachChannel(QWebSocket* socket, platform::WindowLabel window) {
    auto* transport = new WebSocketTransport(socket);
    auto* channel = new QWebChannel(socket);
    auto* bridge = new PageBridge(window, registry_, bus_, channel);
    // Registered before connecting, so the object is already there when the client asks for the
    // channel's objects.
    channel->registerObject(QStringLiteral("core"), bridge);
    channel->connectTo(transport);
    connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
}

int runServe(const QString& hostPort, ipc::CommandRegistry& registry, ipc::EventBus& bus) {
    QString host = QStringLiteral("127.0.0.1");
    quint16 port = 0;
    if (!hostPort.isEmpty()) {
        const int colon = hostPort.lastIndexOf(':');
        host = colon >= 0 ? hostPort.left(colon) : hostPort;
        port = colon >= 0 ? hostPort.mid(colon + 1).toUShort() : 0;
    }
    // Static, so the server outlives this function, which returns 0 once listening; the caller's
    // event loop then does the serving.
    static ServeServer* server = nullptr;
    server = new ServeServer(registry, bus);
    QString error;
    if (!server->listen(QHostAddress(host), port, &error)) {
        std::fprintf(stderr, "lumetra: cannot serve on %s: %s\n", qPrintable(hostPort), qPrintable(error));
        return 2;
    }
    std::printf("serve: %s/?token=%s\n", qPrintable(server->origin()), qPrintable(server->token()));
    // Piped output is usually block-buffered, so a reader waiting for the address would not see it
    // without the flush.
    std::fflush(stdout);
    return 0;
}

} // namespace lumetra::shell
