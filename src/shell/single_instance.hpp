#pragma once
// One running instance per data directory: a later launch hands its arguments to the first over a local
// socket in the user's runtime folder and exits. Arguments go only to a listener of this user (and are heard
// only from one): a socket another account put there is refused.
#include <QLocalServer>
#include <QObject>
#include <QStringList>
#include <optional>

namespace lumetra::shell {

class SingleInstance : public QObject {
    Q_OBJECT
public:
    enum class Claim {
        First,     // this process is the first instance and now listens
        Forwarded, // another instance of ours took the arguments
        Unsafe,    // no private place for the socket: nothing was forwarded and nothing listens
    };

    // The runtime folder this run could not use, for telling the user.
    struct TakenFolder {
        QString path;
        long long owner = -1; // uid, -1 when unknown
    };

    explicit SingleInstance(const QString& key);
    ~SingleInstance() override;
    Claim claimOrForward(const QStringList& arguments);
    // Hands the arguments to a running instance of ours for this key, if one listens; false otherwise
    // (nothing listens, another account does, or the runtime folder is unusable: claimOrForward says
    // what then). Plain socket calls only, so a launch that merely forwards (the compositor runs
    // `lumetra action …` on every hotkey press) is done before any Qt application object exists.
    static bool forwardToRunning(const QString& key, const QStringList& arguments);
    // The socket's path, empty when there is no private place for it.
    QString socketPath() const { return path_; }
    // Set when the runtime folder was refused and this run listens in a private folder of its own.
    const std::optional<TakenFolder>& takenFolder() const { return taken_; }
    static QString socketName(const QString& key);
    // A user's login name for messages, or "uid N" when the account has none.
    static std::string userName(long long uid);

Q_SIGNALS:
    void secondLaunch(const QStringList& arguments);

private:
    void accept();
    // In place of a refused runtime folder: a private folder of this run, recorded for later launches.
    bool usePrivateFolder();

    QString key_;
    QString path_;
    QString problem_; // why there is no path
    std::optional<TakenFolder> taken_;
    QString privateFolder_; // the folder this run made and recorded, removed at the end
    QLocalServer server_;
};

} // namespace lumetra::shell
