// The application's network access sends no POST twice: a connection that closes before the answer is
// the caller's failure to handle, not a request to repeat behind its back.
#include "core/net/network_access.hpp"
#include "support/test_support.hpp"

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTcpServer>
#include <QTcpSocket>
#include <gtest/gtest.h>
#include <memory>

namespace lumetra::net {
namespace {

using lumetra::test::waitUntil;

// Answers the first request of each test and then acts on every later one but closes its connection
// before answering, as a server whose answer is lost on the way does.
class LosingServer {
public:
    LosingServer() {
        server_.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server_, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* socket = server_.nextPendingConnection())
                QObject::connect(socket, &QTcpSocket::readyRead, [this, socket] { read(socket); });
        });
    }
    QUrl url() const { return QUrl("http://127.0.0.1:" + QString::number(server_.serverPort()) + "/rows"); }
    int received = 0; // request heads seen

private:
    void read(QTcpSocket* socket) {
        buffer_ += socket->readAll();
        // Each request here carries a body of 7 bytes after its head.
        while (true) {
            const int head = buffer_.indexOf("\r\n\r\n");
            if (head < 0 || buffer_.size() < head + 4 + 7)
                return;
            buffer_.remove(0, head + 4 + 7);
            if (++received == 1) {
                socket->write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: keep-alive\r\n\r\n{}");
            } else {
                socket->disconnectFromHost();
                return;
            }
        }
    }
    QTcpServer server_;
    QByteArray buffer_;
};

TEST(NetworkAccess, APostWhoseAnswerIsLostIsNotSentAgain) {
    struct Case {
        const char* why;
        bool customVerb;
    };
    for (const Case c : {Case{"post()", false}, Case{"a custom POST", true}}) {
        LosingServer server;
        NetworkAccess network;
        auto send = [&] {
            QNetworkRequest request(server.url());
            request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
            QNetworkReply* reply = c.customVerb ? network.sendCustomRequest(request, "POST", "{\"a\":1}")
                                                : network.post(request, QByteArray("{\"a\":1}"));
            EXPECT_TRUE(waitUntil([&] { return reply->isFinished(); })) << c.why;
            reply->deleteLater();
            return reply->error();
        };
        // The first on a connection that then stays open, so the lost one goes out on a reused connection,
        // the case the HTTP layer would repeat.
        EXPECT_EQ(send(), QNetworkReply::NoError) << c.why;
        const QNetworkReply::NetworkError lost = send();
        EXPECT_NE(lost, QNetworkReply::NoError) << c.why;
        // A repeat would have reached the server before the reply gave up.
        EXPECT_EQ(server.received, 2) << c.why;
    }
}

} // namespace
} // namespace lumetra::net
