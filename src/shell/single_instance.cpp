#include "shell/single_instance.hpp"

#include "core/base/log.hpp"
#include "shell/paths.hpp"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocalSocket>
#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

namespace lumetra::shell {

namespace {

const Logger kLog("app");

// The user id at the other end of a connected local socket, or -1.
long long peerUid(const QLocalSocket& socket) {
    ucred cred{};
    socklen_t size = sizeof cred;
    if (::getsockopt(int(socket.socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0)
        return -1;
    return cred.uid;
}

bool ours(const QLocalSocket& socket) {
    return peerUid(socket) == static_cast<long long>(::getuid());
}

constexpr int kConnectTimeoutMs = 500;
constexpr int kAnswerTimeoutMs = 2000;

// A file descriptor closed when it goes out of scope.
struct Fd {
    int fd;
    ~Fd() {
        if (fd >= 0)
            ::close(fd);
    }
};

// How long the socket's blocking calls may wait (connect counts as sending).
void setTimeouts(int fd, int sendMs, int receiveMs) {
    const timeval send{sendMs / 1000, (sendMs % 1000) * 1000};
    const timeval receive{receiveMs / 1000, (receiveMs % 1000) * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &send, sizeof send);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &receive, sizeof receive);
}

} // namespace

QString SingleInstance::socketName(const QString& key) {
    const QByteArray hash =
        QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha256).toHex().left(16);
    return QStringLiteral("instance-") + QString::fromLatin1(hash);
}

SingleInstance::SingleInstance(const QString& key) {
    if (auto dir = runtimeDirectory())
        path_ = dir.value() + QLatin1Char('/') + socketName(key);
    else
        problem_ = QString::fromStdString(dir.error());
    connect(&server_, &QLocalServer::newConnection, this, &SingleInstance::accept);
}

void SingleInstance::accept() {
    while (QLocalSocket* socket = server_.nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (!ours(*socket)) {
            kLog.warn("single-instance: refused a connection from uid " + std::to_string(peerUid(*socket)));
            socket->abort();
            continue;
        }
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
}

SingleInstance::Handover SingleInstance::handOver(const QString& path, const QStringList& arguments,
                                                  long long& peer) {
    const QByteArray native = QFile::encodeName(path);
    sockaddr_un address{};
    if (native.size() >= qsizetype(sizeof address.sun_path))
        return Handover::NobodyListens;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, native.constData(), size_t(native.size()));
    const Fd socket{::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    if (socket.fd < 0)
        return Handover::NobodyListens;
    setTimeouts(socket.fd, kConnectTimeoutMs, kAnswerTimeoutMs);
    int connected;
    do
        connected = ::connect(socket.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    while (connected != 0 && errno == EINTR);
    if (connected != 0)
        return Handover::NobodyListens;
    ucred cred{};
    socklen_t size = sizeof cred;
    if (::getsockopt(socket.fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0)
        return Handover::NobodyListens;
    peer = cred.uid;
    if (cred.uid != ::getuid())
        return Handover::Foreign;
    const QByteArray line =
        QJsonDocument(QJsonArray::fromStringList(arguments)).toJson(QJsonDocument::Compact) + '\n';
    setTimeouts(socket.fd, kAnswerTimeoutMs, kAnswerTimeoutMs);
    for (qsizetype done = 0; done < line.size();) {
        const ssize_t n =
            ::send(socket.fd, line.constData() + done, size_t(line.size() - done), MSG_NOSIGNAL);
        if (n > 0)
            done += n;
        else if (n < 0 && errno == EINTR)
            continue;
        else
            return Handover::NobodyListens;
    }
    // The listener answers once it has taken the arguments; a slow answer still means it has them.
    char answer[8];
    while (::recv(socket.fd, answer, sizeof answer, 0) < 0 && errno == EINTR) {
    }
    return Handover::Taken;
}

bool SingleInstance::forwardToRunning(const QString& key, const QStringList& arguments) {
    const auto dir = runtimeDirectory();
    if (!dir)
        return false;
    long long peer = -1;
    return handOver(dir.value() + QLatin1Char('/') + socketName(key), arguments, peer) == Handover::Taken;
}

SingleInstance::Claim SingleInstance::claimOrForward(const QStringList& arguments) {
    if (path_.isEmpty()) {
        kLog.error("single-instance: no private folder for the socket (" + problem_.toStdString() +
                   "); not starting");
        return Claim::Unsafe;
    }
    long long peer = -1;
    switch (handOver(path_, arguments, peer)) {
    case Handover::Taken:
        return Claim::Forwarded;
    case Handover::Foreign:
        // Nothing is handed to another account's listener; its socket in our folder is replaced.
        kLog.warn("single-instance: " + path_.toStdString() + " is served by uid " + std::to_string(peer) +
                  ", not by us; refusing it and starting");
        break;
    case Handover::NobodyListens:
        break;
    }
    // Nobody of ours answers: a socket left by a crashed instance (or a refused one) is removed.
    QFile::remove(path_);
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_.listen(path_))
        kLog.warn("single-instance socket unavailable: " + server_.errorString().toStdString());
    return Claim::First;
}

} // namespace lumetra::shell
