/*
 * Accepts device connections and pairs each with its own connection to the upstream port, copying
 * bytes both ways. Request first lines are checked on the way up against the cut, drop and delay
 * settings; answers are only held back by the flag their request set. The handlers run as socket
 * signals on one event loop and share the link's state without locks.
 */
#include "testing/cloud/relay.hpp"

#include <QHostAddress>
#include <QTimer>
#include <algorithm>

namespace lumetra::testing {

// One device connection and its upstream twin. Links stay in links_ until the relay is destroyed,
// even when closed, because the signal handlers and the delay timer refer to them; a closed link
// has both sockets null.
struct Relay::Link {
    QTcpSocket* device = nullptr;
    QTcpSocket* server = nullptr;
    QByteArray held;         // waiting for the delay, or for the server connection
    bool holding = false;    // a delayed request is not passed on yet
    bool loseAnswer = false; // the current request's answer is never passed back
};

// A plain prefix test on the whole line: "POST" with "/rest" matches "POST /rest/v1/corrections
// HTTP/1.1".
bool Relay::Rule::matches(const std::string& requestLine) const {
    return requestLine.rfind(method + " " + pathPrefix, 0) == 0;
}

Relay::Relay(int upstreamPort) : upstreamPort_(upstreamPort) {
    server_.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&server_, &QTcpServer::newConnection, this, [this] { accept(); });
}

Relay::~Relay() {
    for (auto& link : links_) {
        if (link->device)
            link->device->abort();
        // Aborting a connected device already runs close() on the link through its disconnected
        // signal, which nulls this pointer; hence the second check.
        if (link->server)
            link->server->abort();
    }
}

std::string Relay::url() const {
    return "http://127.0.0.1:" + std::to_string(server_.serverPort());
}

void Relay::dropReplies(std::string method, std::string pathPrefix, int times) {
    drops_.push_back(Rule{std::move(method), std::move(pathPrefix), times});
}

void Relay::cutAfter(std::string method, std::string pathPrefix, int after) {
    cuts_.push_back(Rule{std::move(method), std::move(pathPrefix), after});
}

void Relay::cut() {
    cut_ = true;
    for (auto& link : links_)
        close(*link);
}

void Relay::accept() {
    while (QTcpSocket* device = server_.nextPendingConnection()) {
        device->setParent(this);
        // While cut, a connection is taken from the queue and aborted at once, so the device sees
        // it fail instead of waiting.
        if (cut_) {
            device->abort();
            device->deleteLater();
            continue;
        }
        auto link = std::make_unique<Link>();
        Link* raw = link.get();
        raw->device = device;
        raw->server = new QTcpSocket(this);
        QObject::connect(device, &QTcpSocket::readyRead, this, [this, raw] { fromDevice(*raw); });
        QObject::connect(device, &QTcpSocket::disconnected, this, [this, raw] { close(*raw); });
        // Sends what the device wrote before the upstream connection was up, unless a delay is
        // still running; the timer then sends it.
        QObject::connect(raw->server, &QTcpSocket::connected, this, [this, raw] {
            if (!raw->holding && !raw->held.isEmpty())
                raw->server->write(std::exchange(raw->held, {}));
        });
        QObject::connect(raw->server, &QTcpSocket::readyRead, this, [this, raw] { fromServer(*raw); });
        QObject::connect(raw->server, &QTcpSocket::disconnected, this, [this, raw] { close(*raw); });
        raw->server->connectToHost(QHostAddress::LocalHost, quint16(upstreamPort_));
        links_.push_back(std::move(link));
    }
}

void Relay::fromDevice(Link& link) {
    if (!link.device)
        return;
    const QByteArray data = link.device->readAll();
    // The device sends one request at a time on a connection; a chunk that starts with a method is the
    // start of the next request (bodies are JSON).
    const int lineEnd = data.indexOf("\r\n");
    const std::string first = lineEnd > 0 ? data.left(lineEnd).toStdString() : std::string();
    const bool requestStart =
        first.find(" HTTP/1.") != std::string::npos && first.find(' ') != std::string::npos;
    if (requestStart) {
        for (auto rule = cuts_.begin(); rule != cuts_.end(); ++rule) {
            if (!rule->matches(first))
                continue;
            // The count falls with each match: with 2, the first two requests pass and the third
            // finds 0 and cuts. That third request is neither forwarded nor recorded.
            if (rule->count-- <= 0) {
                cuts_.erase(rule); // once
                cut();
                return;
            }
        }
        // Reset for each request, as a connection can carry several.
        link.loseAnswer = false;
        // The first matching rule with a count left pays for the request; later rules keep theirs.
        for (auto& rule : drops_) {
            if (rule.count > 0 && rule.matches(first)) {
                --rule.count;
                link.loseAnswer = true;
                break;
            }
        }
        forwarded_.push_back(first);
        const auto path = first.find(' ') + 1;
        if (delayMs_ > 0 && !link.holding && first.compare(path, delayPrefix_.size(), delayPrefix_) == 0) {
            link.holding = true;
            // If the upstream connection is not up yet, the bytes stay held and the connected
            // handler sends them, since holding is now false.
            QTimer::singleShot(delayMs_, this, [this, &link] {
                link.holding = false;
                if (link.server && link.server->state() == QAbstractSocket::ConnectedState)
                    link.server->write(std::exchange(link.held, {}));
            });
        }
    }
    passOn(link, data);
}

// Later chunks join the held bytes while any wait lasts, so the request's bytes reach the server
// in order.
void Relay::passOn(Link& link, const QByteArray& data) {
    if (link.holding || !link.server || link.server->state() != QAbstractSocket::ConnectedState) {
        link.held += data;
        return;
    }
    link.server->write(data);
}

void Relay::fromServer(Link& link) {
    if (!link.server)
        return;
    const QByteArray data = link.server->readAll();
    // The first bytes of the answer close the link, so a lost answer counts once however many
    // chunks it has.
    if (link.loseAnswer) {
        ++dropped_;
        close(link);
        return;
    }
    if (link.device)
        link.device->write(data);
}

// Safe to call twice, as the pointers are emptied first. Handlers are disconnected before closing
// so that the disconnected signal does not lead back here, and deletion is deferred because a
// socket's own signal may be running.
void Relay::close(Link& link) {
    // Both ends go: the device sees its connection closed by the other side.
    QTcpSocket* device = std::exchange(link.device, nullptr);
    QTcpSocket* server = std::exchange(link.server, nullptr);
    if (device) {
        device->disconnect(this);
        device->close();
        device->deleteLater();
    }
    if (server) {
        server->disconnect(this);
        server->abort();
        server->deleteLater();
    }
}

} // namespace lumetra::testing
