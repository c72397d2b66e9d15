#pragma once
// One running instance per data directory: a later launch hands its arguments to the first over a local
// socket and exits.
#include <QLocalServer>
#include <QObject>
#include <QStringList>

namespace lumetra::shell {

class SingleInstance : public QObject {
    Q_OBJECT
public:
    explicit SingleInstance(const QString& key);
    // True when this process is the first instance (and now listens); false when another one took the message.
    bool claimOrForward(const QStringList& arguments);
    static QString serverName(const QString& key);

Q_SIGNALS:
    void secondLaunch(const QStringList& arguments);

private:
    QString name_;
    QLocalServer server_;
};

} // namespace lumetra::shell
