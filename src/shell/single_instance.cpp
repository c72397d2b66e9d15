/*
 * Makes one process the listener for a key and lets later launches pass it their arguments as a
 * line of JSON over a local socket. The constructor only settles the socket's path;
 * claimOrForward() then offers the arguments to a listener there and, when none of this user's
 * answers, starts listening itself. If the runtime folder is refused, the run listens in a private
 * folder and records its path for later launches. The destructor takes back that folder and the
 * record.
 */
#include "shell/single_instance.hpp"

#include "core/base/log.hpp"
#include "shell/common/paths.hpp"
#include "shell/launcher/instance_socket.hpp"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocalSocket>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace lumetra::shell {

namespace {

const Logger kLog("app");

// The user id at the other end of a connected local socket, or -1.
long long peerUid(const QLocalSocket& socket) {
    // The kernel supplies these credentials, so the uid does not depend on anything the peer
    // sends.
    ucred cred{};
    socklen_t size = sizeof cred;
    if (::getsockopt(int(socket.socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0)
        return -1;
    return cred.uid;
}

// A failed lookup gives -1, which no getuid() value equals once widened to long long, so an
// unknown peer counts as foreign.
bool ours(const QLocalSocket& socket) {
    return peerUid(socket) == static_cast<long long>(::getuid());
}

// Compact JSON escapes line breaks inside strings, so the added newline is the only one and can
// mark the end of the message: the arguments action and a become ["action","a"] and a newline.
std::string argumentsLine(const QStringList& arguments) {
    return (QJsonDocument(QJsonArray::fromStringList(arguments)).toJson(QJsonDocument::Compact) + '\n')
        .toStdString();
}

} // namespace

QString SingleInstance::socketName(const QString& key) {
    return QString::fromStdString(instanceSocketName(key.toStdString()));
}

// An unknown owner (-1) skips the account lookup and comes out as "uid -1".
std::string SingleInstance::userName(long long uid) {
    if (uid >= 0)
        if (const passwd* account = ::getpwuid(uid_t(uid)); account && account->pw_name && *account->pw_name)
            return account->pw_name;
    return "uid " + std::to_string(uid);
}

SingleInstance::SingleInstance(const QString& key) : key_(key) {
    // Either path_ is set or problem_ and taken_ are; claimOrForward() recognises a refused folder
    // by the empty path_.
    const RuntimeFolder folder = runtimeFolder();
    if (!folder.path.empty()) {
        path_ = QString::fromStdString(folder.path) + QLatin1Char('/') + socketName(key);
    } else {
        problem_ = QString::fromStdString(folder.problem);
        taken_ = TakenFolder{QString::fromStdString(folder.taken), folder.owner};
    }
    connect(&server_, &QLocalServer::newConnection, this, &SingleInstance::accept);
}

SingleInstance::~SingleInstance() {
    if (privateFolder_.isEmpty())
        return;
    // Listening ends before the record and the folder are removed, so no launch connects to a path
    // that is about to vanish.
    server_.close();
    // The record goes only while it still names this run's folder (a later run may have replaced it).
    const QString record = QString::fromStdString(runtimeFolderRecord(key_.toStdString()));
    QFile file(record);
    if (file.open(QIODevice::ReadOnly) && QString::fromUtf8(file.readLine()).trimmed() == privateFolder_) {
        file.close();
        QFile::remove(record);
    }
    releasePrivateRuntimeDirectory();
}

// Expects problem_ to hold the reason the runtime folder was refused: a second failure is appended
// to it. On success path_ points into the new folder, and privateFolder_ makes the destructor
// clean up.
bool SingleInstance::usePrivateFolder() {
    const auto folder = privateRuntimeDirectory();
    if (!folder) {
        problem_ += QStringLiteral("; ") + QString::fromStdString(folder.error());
        return false;
    }
    QFile record(QString::fromStdString(runtimeFolderRecord(key_.toStdString())));
    if (!record.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        record.write((folder.value() + QLatin1Char('\n')).toUtf8()) < 0)
        kLog.warn("single-instance: cannot record the private folder; a later launch starts its own");
    record.close();
    privateFolder_ = folder.value();
    path_ = folder.value() + QLatin1Char('/') + socketName(key_);
    kLog.warn("single-instance: " + problem_.toStdString() + "; this run uses the private folder " +
              folder.value().toStdString());
    return true;
}

void SingleInstance::accept() {
    // One signal may stand for several waiting connections, so the queue is drained until it
    // returns null.
    while (QLocalSocket* socket = server_.nextPendingConnection()) {
        // Connected before the uid check, so that a refused socket is freed as well when abort()
        // disconnects it.
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (!ours(*socket)) {
            kLog.warn("single-instance: refused a connection from uid " + std::to_string(peerUid(*socket)));
            socket->abort();
            continue;
        }
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            // The line may arrive in pieces; until its newline is there, the data stays buffered
            // for the next readyRead.
            if (!socket->canReadLine())
                return;
            const auto doc = QJsonDocument::fromJson(socket->readLine());
            QStringList arguments;
            for (const auto& v : doc.array())
                arguments << v.toString();
            // The answer leaves before secondLaunch is emitted, so the sender does not wait for
            // whatever the receivers do.
            socket->write("ok\n");
            socket->flush();
            Q_EMIT secondLaunch(arguments);
        });
    }
}

bool SingleInstance::forwardToRunning(const QString& key, const QStringList& arguments) {
    const RuntimeFolder folder = instanceFolder(key.toStdString());
    if (folder.path.empty())
        return false;
    long long peer = -1;
    return handOver(folder.path + "/" + instanceSocketName(key.toStdString()), argumentsLine(arguments),
                    peer) == Handover::Taken;
}

SingleInstance::Claim SingleInstance::claimOrForward(const QStringList& arguments) {
    if (path_.isEmpty()) {
        // A run that found the same folder taken may already listen in its own recorded one.
        if (forwardToRunning(key_, arguments))
            return Claim::Forwarded;
        if (!usePrivateFolder()) {
            kLog.error("single-instance: no private folder for the socket (" + problem_.toStdString() +
                       "); not starting");
            return Claim::Unsafe;
        }
    }
    long long peer = -1;
    switch (handOver(path_.toStdString(), argumentsLine(arguments), peer)) {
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
    // Takes effect only when set before listen().
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_.listen(path_))
        kLog.warn("single-instance socket unavailable: " + server_.errorString().toStdString());
    return Claim::First;
}

} // namespace lumetra::shell
