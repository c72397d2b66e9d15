#include "shell/single_instance.hpp"

#include "core/base/log.hpp"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocalSocket>

namespace lumetra::shell {

QString SingleInstance::serverName(const QString& key) {
    const QByteArray hash = QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha256).toHex().left(16);
    return QStringLiteral("lumetra-") + QString::fromLatin1(hash);
}

SingleInstance::SingleInstance(const QString& key) : name_(serverName(key)) {
    connect(&server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = server_.nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                if (!socket->canReadLine())
                    return;
                const auto doc = QJsonDocument::fromJson(socket->readLine());
                QStringList arguments;
                for (const auto& v : doc.array())
                    arguments << v.toString();
                socket->write("ok\n");
                socket->flush();
                Q_EMIT secondLaunch(arguments);
            });
        }
    });
}

bool SingleInstance::claimOrForward(const QStringList& arguments) {
    QLocalSocket socket;
    socket.connectToServer(name_);
    if (socket.waitForConnected(500)) {
        socket.write(QJsonDocument(QJsonArray::fromStringList(arguments)).toJson(QJsonDocument::Compact) + '\n');
        socket.flush();
        socket.waitForReadyRead(2000);
        return false;
    }
    // Nobody answers: a socket left by a crashed instance is stale.
    QLocalServer::removeServer(name_);
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_.listen(name_))
        Logger("app").warn("single-instance socket unavailable: " + server_.errorString().toStdString());
    return true;
}

} // namespace lumetra::shell
