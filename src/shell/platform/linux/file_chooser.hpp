#pragma once
// The desktop's file dialogs: the FileChooser portal where the session offers one (a sandbox and every
// desktop's own dialog), else Qt's dialog in this process.
#include "core/platform/platform.hpp"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QVariantMap>
#include <map>

namespace lumetra::shell {

class FileChooser : public QObject, public platform::FileChooser {
    Q_OBJECT
public:
    explicit FileChooser(QDBusConnection bus = QDBusConnection::sessionBus());
    QCoro::Task<std::optional<std::string>> chooseSaveFile(const std::string& title,
                                                           const std::string& suggestedName) override;
    QCoro::Task<std::optional<std::string>> chooseOpenFile(const std::string& title) override;

Q_SIGNALS:
    void answered(QString requestPath);

private Q_SLOTS:
    void onResponse(const QDBusMessage& message);

private:
    bool portalPresent();
    // The portal's answer to METHOD: the chosen file, nullopt when cancelled or the portal failed.
    QCoro::Task<std::optional<std::string>> askPortal(QString method, QString title, QVariantMap options);
    QCoro::Task<std::optional<std::string>> askQt(QString title, QString suggestedName, bool save);

    QDBusConnection bus_;
    // Kept until the asking coroutine takes them: a Response can arrive while it still waits for the call.
    std::map<QString, std::pair<uint, QVariantMap>> answers_; // by request path
};

} // namespace lumetra::shell
