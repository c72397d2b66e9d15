/*
 * Fetches the update manifest and the update archive over HTTP and turns failures into exceptions
 * with readable messages. Both requests go through the same two helpers, one that starts the
 * request and one that judges the finished reply, with a size limit enforced while bytes are still
 * arriving. The UpdateInfo that a check yields is what a later download takes, and its signature
 * is checked over the whole archive held in memory before any byte is returned.
 */
#include "core/app/updates/updater.hpp"

#include "core/app/updates/minisign.hpp"
#include "core/app/updates/version.hpp"

#include <QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>
#include <memory>

namespace lumetra::updates {

namespace {

using ReplyPtr = std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)>;

// The deleter uses deleteLater because a reply may still be delivering signals when its owner lets
// go.
ReplyPtr get(QNetworkAccessManager& network, const std::string& url) {
    QNetworkRequest request{QUrl(QString::fromStdString(url))};
    // A redirect could leave https; the host is expected to answer directly.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // Limits a stall, not the whole transfer: a slow archive may take longer than 60 s as long as
    // bytes keep coming.
    request.setTransferTimeout(60000);
    return ReplyPtr(network.get(request), [](QNetworkReply* r) { r->deleteLater(); });
}

// Throws unless the finished reply is a complete 2xx answer.
void requireSuccess(QNetworkReply& reply, const std::string& what) {
    const QVariant status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        throw UpdateError("could not reach the update host for the " + what + ": " +
                          reply.errorString().toStdString());
    const int code = status.toInt();
    // Redirects are not followed, so a 302 ends here as an error too.
    if (code < 200 || code >= 300)
        throw UpdateError("the update host answered HTTP " + std::to_string(code) + " for the " + what);
    // A 200 status arrives with the headers, so the connection can still fail in the middle of the
    // body.
    if (reply.error() != QNetworkReply::NoError)
        throw UpdateError("the " + what + " download broke off: " + reply.errorString().toStdString());
}

} // namespace

// Only a manager created here is deleted in the destructor; one passed in stays the caller's.
Updater::Updater(std::function<UpdaterConfig()> config, QNetworkAccessManager* network)
    : config_(std::move(config)), network_(network ? network : new QNetworkAccessManager()),
      ownsNetwork_(network == nullptr) {}

Updater::~Updater() {
    if (ownsNetwork_)
        delete network_;
}

bool Updater::configured() const {
    const UpdaterConfig config = config_();
    return !config.manifestUrl.empty() && !config.publicKey.empty();
}

QCoro::Task<std::optional<UpdateInfo>> Updater::check() {
    const UpdaterConfig config = config_();
    if (config.publicKey.empty())
        throw UpdateError("this build of Lumetra has no key to verify updates with");
    if (!isAllowedUpdateUrl(config.manifestUrl))
        throw UpdateError("the update manifest address is not https");
    ReplyPtr reply = get(*network_, config.manifestUrl);
    QNetworkReply* raw = reply.get();
    bool tooLarge = false;
    // Aborting finishes the reply and so resumes the co_await below. The flag is tested before
    // requireSuccess, which would otherwise report the abort as a network failure.
    QObject::connect(raw, &QNetworkReply::downloadProgress, raw, [raw, &tooLarge](qint64 received, qint64) {
        if (received > kMaxManifestBytes) {
            tooLarge = true;
            raw->abort();
        }
    });
    co_await raw;
    if (tooLarge)
        throw UpdateError("the update manifest is too large");
    requireSuccess(*raw, "update manifest");
    const QByteArray body = raw->readAll();
    UpdateInfo info =
        parseManifest(std::string_view(body.constData(), std::size_t(body.size())), config.platformKey);
    if (!isNewerVersion(info.version, config.currentVersion))
        co_return std::nullopt;
    co_return info;
}

// The update is taken by value because the coroutine suspends and the caller's object may be gone
// when it resumes.
QCoro::Task<QByteArray> Updater::download(UpdateInfo update,
                                          std::function<void(const DownloadEvent&)> onEvent) {
    const UpdaterConfig config = config_();
    // Key and signature are read before any byte is fetched, so a broken one costs no download.
    const MinisignPublicKey key =
        parseMinisignPublicKey(decodeBase64(config.publicKey, "the update public key"));
    const MinisignSignature signature =
        parseMinisignSignature(decodeBase64(update.signature, "the update signature"));
    if (!isAllowedUpdateUrl(update.url))
        throw UpdateError("the update archive address is not https");

    ReplyPtr reply = get(*network_, update.url);
    QNetworkReply* raw = reply.get();
    QByteArray data;
    bool started = false;
    bool tooLarge = false;
    std::optional<std::int64_t> declared;
    // Runs its body once, on the first drain, when the headers are known. A missing or zero length
    // leaves declared empty, which also skips the completeness check.
    auto start = [&] {
        if (started)
            return;
        started = true;
        const QVariant length = raw->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() > 0)
            declared = length.toLongLong();
        if (onEvent)
            onEvent({DownloadEvent::Kind::Started, declared, 0});
    };
    auto drain = [&] {
        start();
        const QByteArray chunk = raw->readAll();
        if (chunk.isEmpty())
            return;
        // Tested before appending, so data never grows past the limit.
        if (data.size() + chunk.size() > kMaxArchiveBytes) {
            tooLarge = true;
            raw->abort();
            return;
        }
        data.append(chunk);
        if (onEvent)
            onEvent({DownloadEvent::Kind::Progress, std::nullopt, chunk.size()});
    };
    QObject::connect(raw, &QNetworkReply::readyRead, raw, drain);
    co_await raw;
    if (tooLarge)
        throw UpdateError("the update archive is too large");
    requireSuccess(*raw, "update archive");
    // Picks up bytes that no readyRead handed over, and sends Started even when the body was
    // empty.
    drain();
    if (declared && data.size() != *declared)
        throw UpdateError("the update archive arrived incomplete");
    // Finished means that the transfer ended; the signature is checked only afterwards and can
    // still throw.
    if (onEvent)
        onEvent({DownloadEvent::Kind::Finished, std::nullopt, 0});
    verifyMinisign(key, signature, std::string_view(data.constData(), std::size_t(data.size())));
    co_return data;
}

} // namespace lumetra::updates
