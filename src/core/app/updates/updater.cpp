/*
 * Fetches the manifest and the archive over the network and lets an archive out after its
 * signature, signed version and signed file name have been checked. check() compares the
 * manifest's version with the running one; download() takes the resulting UpdateInfo and does not
 * rely on the manifest's word, since the signed comment has to agree with it. Both read the
 * configuration once at their start, refuse addresses that are not allowed, and use get() and
 * requireSuccess() around the awaited reply. Refusals are thrown as UpdateError with a kind, so
 * callers need not interpret messages.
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

// The reply is released with deleteLater(), because a coroutine can resume, and end, while the
// reply is still delivering a signal; deleting it directly there would be unsafe in Qt.
ReplyPtr get(QNetworkAccessManager& network, const std::string& url) {
    QNetworkRequest request{QUrl(QString::fromStdString(url))};
    // A redirect could leave https; the host is expected to answer directly.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // In milliseconds: the request is aborted after 60 seconds without transferred data. A slow
    // but steady download may take longer in total.
    request.setTransferTimeout(60000);
    return ReplyPtr(network.get(request), [](QNetworkReply* r) { r->deleteLater(); });
}

// Throws unless the finished reply is a complete 2xx answer.
void requireSuccess(QNetworkReply& reply, const std::string& what, UpdateFailure failure) {
    // Without a status code no HTTP answer arrived, so the network error is the useful message.
    const QVariant status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        throw UpdateError(failure, "could not reach the update host for the " + what + ": " +
                                       reply.errorString().toStdString());
    // Tested before reply.error(), because Qt also sets an error for codes such as 404, and the
    // code says more. An unfollowed redirect, say 302, is refused here too.
    const int code = status.toInt();
    if (code < 200 || code >= 300)
        throw UpdateError(failure,
                          "the update host answered HTTP " + std::to_string(code) + " for the " + what);
    // A good status with an error means the connection failed after the headers had arrived.
    if (reply.error() != QNetworkReply::NoError)
        throw UpdateError(failure,
                          "the " + what + " download broke off: " + reply.errorString().toStdString());
}

// The last part of the archive address's path: the name the signature was made for.
std::string archiveFileName(const std::string& url) {
    // A path ending in /v2/app%201.tar.gz gives "app 1.tar.gz"; a query after it is not part of
    // the name. The decoded form is what gets compared with the signed name.
    return QUrl(QString::fromStdString(url)).fileName(QUrl::FullyDecoded).toStdString();
}

// A key or signature that cannot be read or does not verify is reported as the failure the caller names.
template <typename F> auto asUpdateError(UpdateFailure failure, F&& f) {
    try {
        // The result type follows from f, so this serves the parsers, which return a value, and
        // the verification, which returns none. Exceptions other than SignatureError pass through
        // unchanged.
        return f();
    } catch (const SignatureError& e) {
        throw UpdateError(failure, e.what());
    }
}

} // namespace

std::string updateFailureName(UpdateFailure failure) {
    switch (failure) {
    case UpdateFailure::Unreachable:
        return "unreachable";
    case UpdateFailure::BadManifest:
        return "badManifest";
    case UpdateFailure::NoKey:
        return "noKey";
    case UpdateFailure::Signature:
        return "signature";
    case UpdateFailure::OtherKey:
        return "otherKey";
    case UpdateFailure::BrokenDownload:
        return "brokenDownload";
    case UpdateFailure::WrongVersion:
        return "wrongVersion";
    case UpdateFailure::NotInstallation:
        return "notInstallation";
    case UpdateFailure::RefusedEntries:
        return "refusedEntries";
    case UpdateFailure::CannotReplace:
        return "cannotReplace";
    case UpdateFailure::CannotStart:
        return "cannotStart";
    case UpdateFailure::InstallFailed:
        // The last kind shares the return after the switch, so the function has a result on every
        // path.
        break;
    }
    return "installFailed";
}

// Splits the comment at tabs and ignores fields it does not know.
// "timestamp:1\tfile:a.tar.gz\tversion:2.0" gives version 2.0 and file a.tar.gz, in whatever order
// they stand. If a field is repeated, the last one counts. The text is taken as it is, so
// download() calls this after verification.
SignedRelease signedRelease(const std::string& trustedComment) {
    SignedRelease release;
    std::string_view rest(trustedComment);
    while (!rest.empty()) {
        const std::size_t tab = rest.find('\t');
        // Without a further tab, find() returns npos and substr() yields the whole rest as the
        // last field.
        const std::string_view field = rest.substr(0, tab);
        if (field.starts_with("version:"))
            release.version = std::string(field.substr(8));
        else if (field.starts_with("file:"))
            release.file = std::string(field.substr(5));
        if (tab == std::string_view::npos)
            break;
        rest.remove_prefix(tab + 1);
    }
    // A field that is present but has no text counts as missing, as does an empty comment.
    if (release.version.empty() || release.file.empty())
        throw UpdateError(UpdateFailure::WrongVersion,
                          "the update signature names no version and file: \"" + trustedComment + "\"");
    return release;
}

// A manager passed in stays the caller's and has to outlive the updater; the destructor deletes
// one made here.
Updater::Updater(std::function<UpdaterConfig()> config, QNetworkAccessManager* network)
    : config_(std::move(config)), network_(network ? network : new QNetworkAccessManager()),
      ownsNetwork_(network == nullptr) {}

Updater::~Updater() {
    if (ownsNetwork_)
        delete network_;
}

// Tests for presence only. A malformed key still counts as configured and is reported by
// download().
bool Updater::configured() const {
    const UpdaterConfig config = config_();
    return !config.manifestUrl.empty() && !config.publicKey.empty();
}

QCoro::Task<std::optional<UpdateInfo>> Updater::check() {
    const UpdaterConfig config = config_();
    // No signature is checked in this method, but without a key a found update could never be
    // accepted, so the host is not asked at all.
    if (config.publicKey.empty())
        throw UpdateError(UpdateFailure::NoKey, "this build of Lumetra has no key to verify updates with");
    if (!isAllowedUpdateUrl(config.manifestUrl))
        throw UpdateError(UpdateFailure::Unreachable, "the update manifest address is not https");
    ReplyPtr reply = get(*network_, config.manifestUrl);
    QNetworkReply* raw = reply.get();
    bool tooLarge = false;
    // Stops an oversized answer while it is still arriving. The limit is 1 << 20, or 1048576
    // bytes: exactly that many pass, one more aborts. The flag lives in the coroutine's frame,
    // which waits for the reply below.
    QObject::connect(raw, &QNetworkReply::downloadProgress, raw, [raw, &tooLarge](qint64 received, qint64) {
        if (received > kMaxManifestBytes) {
            tooLarge = true;
            raw->abort();
        }
    });
    co_await raw;
    // Tested before requireSuccess(), which would report the abort as an unreachable host.
    if (tooLarge)
        throw UpdateError(UpdateFailure::BadManifest, "the update manifest is too large");
    requireSuccess(*raw, "update manifest", UpdateFailure::Unreachable);
    const QByteArray body = raw->readAll();
    UpdateInfo info;
    try {
        info =
            parseManifest(std::string_view(body.constData(), std::size_t(body.size())), config.platformKey);
    } catch (const ManifestError& e) {
        throw UpdateError(UpdateFailure::BadManifest, e.what());
    }
    // An equal version is not newer, so a manifest naming the running version gives no update
    // rather than an error.
    if (!isNewerVersion(info.version, config.currentVersion))
        co_return std::nullopt;
    co_return info;
}

// The update and the callback are taken by value because the coroutine suspends: its frame keeps
// them even if the caller's objects change or go away.
QCoro::Task<VerifiedArchive> Updater::download(UpdateInfo update,
                                               std::function<void(const DownloadEvent&)> onEvent) {
    const UpdaterConfig config = config_();
    // Key and signature are read before any byte is fetched, so a broken one costs no download.
    const MinisignPublicKey key = asUpdateError(UpdateFailure::NoKey, [&] {
        // There are two layers of base64: the configured text decodes to the key file, whose
        // second line is base64 again and is decoded by the parser. The signature below is wrapped
        // the same way.
        return parseMinisignPublicKey(decodeBase64(config.publicKey, "the update public key"));
    });
    const MinisignSignature signature = asUpdateError(UpdateFailure::Signature, [&] {
        return parseMinisignSignature(decodeBase64(update.signature, "the update signature"));
    });
    // Comparing the ids first tells a different signing key apart from a damaged archive, which
    // would fail later as Signature.
    if (signature.keyId != key.keyId)
        throw UpdateError(UpdateFailure::OtherKey, "the update was signed with another key");
    // This address comes from the manifest, so the check of the manifest's own address does not
    // cover it.
    if (!isAllowedUpdateUrl(update.url))
        throw UpdateError(UpdateFailure::Unreachable, "the update archive address is not https");

    ReplyPtr reply = get(*network_, update.url);
    QNetworkReply* raw = reply.get();
    QByteArray data;
    bool started = false;
    bool tooLarge = false;
    std::optional<std::int64_t> declared;
    // Announces the download once, when drain() first runs. A missing or zero length leaves
    // declared empty, which listeners see as an unknown size.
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
        // Comes before the read so that Started precedes the first Progress.
        start();
        const QByteArray chunk = raw->readAll();
        if (chunk.isEmpty())
            return;
        // Tested before appending, so data does not grow past the limit. With 10 bytes left, a
        // chunk of 10 is kept and one of 11 aborts the reply.
        if (data.size() + chunk.size() > kMaxArchiveBytes) {
            tooLarge = true;
            raw->abort();
            return;
        }
        data.append(chunk);
        if (onEvent)
            onEvent({DownloadEvent::Kind::Progress, std::nullopt, chunk.size()});
    };
    // The connection stores a copy of drain, but that copy still refers to the locals above, which
    // the suspended frame keeps alive.
    QObject::connect(raw, &QNetworkReply::readyRead, raw, drain);
    co_await raw;
    // As in check(), the abort would otherwise be reported as a broken connection.
    if (tooLarge)
        throw UpdateError(UpdateFailure::BrokenDownload, "the update archive is too large");
    requireSuccess(*raw, "update archive", UpdateFailure::BrokenDownload);
    // Picks up bytes left in the reply after its last signal, and sends Started for an answer
    // without a body.
    drain();
    // With 1000 bytes declared and 990 received, this reports a broken download instead of a bad
    // signature.
    if (declared && data.size() != *declared)
        throw UpdateError(UpdateFailure::BrokenDownload, "the update archive arrived incomplete");
    // Finished means that the bytes have arrived; the checks below can still refuse them.
    if (onEvent)
        onEvent({DownloadEvent::Kind::Finished, std::nullopt, 0});
    asUpdateError(UpdateFailure::Signature, [&] {
        verifyMinisign(key, signature, std::string_view(data.constData(), std::size_t(data.size())));
    });
    // Only now is the comment trusted: it decides which version these bytes are, whatever the manifest says.
    const SignedRelease release = signedRelease(signature.trustedComment);
    // A manifest that names 2.5 for an archive signed as 2.4 is refused, even though the signature
    // itself is good.
    if (release.version != update.version)
        throw UpdateError(UpdateFailure::WrongVersion, "the update manifest names " + update.version +
                                                           " but its signature names " + release.version);
    if (release.file != archiveFileName(update.url))
        throw UpdateError(UpdateFailure::WrongVersion, "the update signature was made for " + release.file +
                                                           ", not for " + archiveFileName(update.url));
    // check() made this comparison with the manifest's version; here it is made with the signed
    // one, which also covers an UpdateInfo that did not come from check().
    if (!isNewerVersion(release.version, config.currentVersion))
        throw UpdateError(UpdateFailure::WrongVersion, "the signed update " + release.version +
                                                           " is not newer than " + config.currentVersion);
    // The bytes are moved out last, once no view into data is needed any more, and carry the
    // signed version with them.
    co_return VerifiedArchive{std::move(data), release.version};
}

} // namespace lumetra::updates
