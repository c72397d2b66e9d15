/*
 * Asks the user for a file to open or save, through the desktop portal if the session bus offers
 * it and through a Qt dialog otherwise. On the portal way, onResponse() stores each answer in
 * answers_ under its request path and emits answered, which wakes the coroutine waiting in
 * askPortal(). An empty result stands for a cancelled dialog as well as for a failure.
 */
#include "shell/platform/linux/file_chooser.hpp"

#include "core/base/log.hpp"

#include <QDBusConnectionInterface>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QFileDialog>
#include <QRandomGenerator>
#include <QUrl>
#include <qcorosignal.h>

namespace lumetra::shell {

namespace {

const Logger kLog("app");
const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.FileChooser");
const QString kRequest = QStringLiteral("org.freedesktop.portal.Request");

// Gives each request a path of its own. The random number is padded to 16 hex digits, so 255 would
// give lumetra_00000000000000ff.
QString newToken() {
    return QStringLiteral("lumetra_%1")
        .arg(QRandomGenerator::global()->generate64(), 16, 16, QLatin1Char('0'));
}

std::optional<std::string> localFile(const QStringList& uris) {
    if (uris.isEmpty())
        return std::nullopt;
    const QUrl url(uris.first());
    if (!url.isLocalFile())
        return std::nullopt;
    return url.toLocalFile().toStdString();
}

} // namespace

FileChooser::FileChooser(QDBusConnection bus) : bus_(std::move(bus)) {}

bool FileChooser::portalPresent() {
    auto* daemon = bus_.isConnected() ? bus_.interface() : nullptr;
    if (!daemon)
        return false;
    // A portal that is not running still counts when the bus can start it on demand, which the
    // second query finds out.
    if (daemon->isServiceRegistered(kService))
        return true;
    const QDBusReply<QStringList> activatable = daemon->activatableServiceNames();
    return activatable.isValid() && activatable.value().contains(kService);
}

// The options are built before each co_await: GCC 12 mishandles braced lists inside its operand.
QCoro::Task<std::optional<std::string>> FileChooser::chooseSaveFile(const std::string& title,
                                                                    const std::string& suggestedName) {
    // Converted before the first co_await, so the coroutine does not need the caller's references
    // after it has been suspended.
    const QString caption = QString::fromStdString(title);
    const QString name = QString::fromStdString(suggestedName);
    if (!portalPresent())
        co_return co_await askQt(caption, name, true);
    QVariantMap options;
    options.insert(QStringLiteral("current_name"), name);
    options.insert(QStringLiteral("modal"), true);
    co_return co_await askPortal(QStringLiteral("SaveFile"), caption, options);
}

QCoro::Task<std::optional<std::string>> FileChooser::chooseOpenFile(const std::string& title) {
    const QString caption = QString::fromStdString(title);
    if (!portalPresent())
        co_return co_await askQt(caption, QString(), false);
    QVariantMap options;
    options.insert(QStringLiteral("modal"), true);
    options.insert(QStringLiteral("multiple"), false);
    co_return co_await askPortal(QStringLiteral("OpenFile"), caption, options);
}

QCoro::Task<std::optional<std::string>> FileChooser::askPortal(QString method, QString title,
                                                               QVariantMap options) {
    // The Response may come before the call's reply: listen on the path the portal will use first.
    const QString token = newToken();
    options.insert(QStringLiteral("handle_token"), token);
    // The portal builds the request path from the caller's unique bus name without its colon and
    // with dots as underscores: ":1.42" becomes "1_42".
    QString sender = bus_.baseService().mid(1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    QString path = QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token);
    bus_.connect(kService, path, kRequest, QStringLiteral("Response"), this, SLOT(onResponse(QDBusMessage)));
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, method);
    QList<QVariant> arguments;
    // The empty first argument is the parent window: the dialog is tied to none.
    arguments << QString() << title << options;
    call.setArguments(arguments);
    QDBusPendingCallWatcher watcher(bus_.asyncCall(call));
    if (!watcher.isFinished())
        co_await qCoro(&watcher, &QDBusPendingCallWatcher::finished);
    const QDBusPendingReply<QDBusObjectPath> reply = watcher;
    if (reply.isError()) {
        // No Response will follow a failed call, so the subscription made above is dropped.
        bus_.disconnect(kService, path, kRequest, QStringLiteral("Response"), this,
                        SLOT(onResponse(QDBusMessage)));
        kLog.warn(method.toStdString() + " failed: " + reply.error().message().toStdString());
        co_return std::nullopt;
    }
    // An older portal may name another request path than the one it was asked for.
    if (reply.value().path() != path) {
        bus_.disconnect(kService, path, kRequest, QStringLiteral("Response"), this,
                        SLOT(onResponse(QDBusMessage)));
        path = reply.value().path();
        bus_.connect(kService, path, kRequest, QStringLiteral("Response"), this,
                     SLOT(onResponse(QDBusMessage)));
    }
    // answered fires for every request of this object, so each wake-up checks for this path again.
    // If the Response came before the call's reply, the entry is already there and nothing is
    // awaited.
    while (answers_.find(path) == answers_.end())
        co_await qCoro(this, &FileChooser::answered);
    // Taken as a copy, because the map entry is erased on the next line.
    const auto [code, results] = answers_[path];
    answers_.erase(path);
    bus_.disconnect(kService, path, kRequest, QStringLiteral("Response"), this,
                    SLOT(onResponse(QDBusMessage)));
    // 0: chosen; 1: the user cancelled; 2: the dialog ended otherwise.
    if (code != 0)
        co_return std::nullopt;
    // A missing "uris" entry gives an empty list, which localFile turns into no result.
    co_return localFile(results.value(QStringLiteral("uris")).toStringList());
}

void FileChooser::onResponse(const QDBusMessage& message) {
    const auto args = message.arguments();
    if (args.size() < 2)
        return;
    // Stored before the signal, since emitting it may resume the waiting coroutine, which looks
    // for the entry. The second argument arrives in D-Bus form and needs the cast to become a map.
    answers_[message.path()] = {args[0].toUInt(), qdbus_cast<QVariantMap>(args[1])};
    Q_EMIT answered(message.path());
}

QCoro::Task<std::optional<std::string>> FileChooser::askQt(QString title, QString suggestedName, bool save) {
    auto* dialog = new QFileDialog(nullptr, title);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    // Saving accepts a name that does not exist yet; opening requires an existing file.
    dialog->setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    if (!suggestedName.isEmpty())
        dialog->selectFile(suggestedName);
    // The dialog deletes itself on closing. The guard turns null when that happens, so it is
    // tested before the pointer is used again.
    QPointer<QFileDialog> guard(dialog);
    // open() returns at once, and the coroutine then waits for the dialog without a nested event
    // loop.
    dialog->open();
    const int result = co_await qCoro(dialog, &QDialog::finished);
    if (!guard || result != QDialog::Accepted || dialog->selectedFiles().isEmpty())
        co_return std::nullopt;
    co_return dialog->selectedFiles().first().toStdString();
}

} // namespace lumetra::shell
