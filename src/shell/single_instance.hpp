#pragma once
// One running instance per data directory: a later launch hands its arguments to the first over a local
// socket in the user's runtime folder and exits. Arguments go only to a listener of this user (and are heard
// only from one): a socket another account put there is refused.
#include <QLocalServer>
#include <QObject>
#include <QStringList>

namespace lumetra::shell {

class SingleInstance : public QObject {
    Q_OBJECT
public:
    enum class Claim {
        First,     // this process is the first instance and now listens
        Forwarded, // another instance of ours took the arguments
        Unsafe,    // no private place for the socket: nothing was forwarded and nothing listens
    };

    explicit SingleInstance(const QString& key);
    Claim claimOrForward(const QStringList& arguments);
    // Hands the arguments to a running instance of ours for this key, if one listens; false otherwise
    // (nothing listens, another account does, or the runtime folder is unusable: claimOrForward says
    // what then). Plain socket calls only, so a launch that merely forwards (the compositor runs
    // `lumetra action …` on every hotkey press) is done before any Qt application object exists.
    static bool forwardToRunning(const QString& key, const QStringList& arguments);
    // The socket's path, empty when the runtime folder is unusable.
    QString socketPath() const { return path_; }
    static QString socketName(const QString& key);

Q_SIGNALS:
    void secondLaunch(const QStringList& arguments);

private:
    void accept();

    QString path_;
    QString problem_; // why there is no path
    QLocalServer server_;
};

} // namespace lumetra::shell
