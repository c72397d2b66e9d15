#pragma once
// The updater facility: asks the update host whether a newer version exists and downloads its archive,
// handing out only bytes whose minisign signature verified with the build's public key.
#include "core/app/updates/manifest.hpp"

#include <QByteArray>
#include <QCoroTask>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

class QNetworkAccessManager;

namespace lumetra::updates {

struct UpdaterConfig {
    std::string manifestUrl;
    std::string publicKey; // base64 of the minisign public-key file
    std::string currentVersion;
    std::string platformKey;
};

struct DownloadEvent {
    enum class Kind { Started, Progress, Finished };
    Kind kind = Kind::Started;
    std::optional<std::int64_t> contentLength; // Started
    std::int64_t chunkLength = 0;              // Progress
};

// What went wrong, as the user is told it (each has its text in the dictionaries); the message says the
// details, for the log.
enum class UpdateFailure {
    Unreachable,     // the host could not be asked, or answered with an error
    BadManifest,     // its answer is not a manifest for this platform
    NoKey,           // the build has no usable key to verify updates with
    Signature,       // the signature is broken or does not match the archive
    OtherKey,        // signed, but with a key this build does not trust
    BrokenDownload,  // the archive broke off, arrived incomplete or is too large
    WrongVersion,    // not the version the signature names, or not newer than the running one
    NotInstallation, // the archive holds no complete installation
    RefusedEntries,  // links or device files in the archive
    CannotReplace,   // this copy was not installed from an archive (a build tree, a package)
    CannotStart,     // the version was installed once and could not start
    InstallFailed,   // the installation folder could not be changed
};
// dictionary key suffix: unreachable, badManifest, noKey, signature, otherKey, brokenDownload, wrongVersion,
// …
std::string updateFailureName(UpdateFailure failure);

class UpdateError : public std::runtime_error {
public:
    UpdateError(UpdateFailure failure, const std::string& message)
        : std::runtime_error(message), failure_(failure) {}
    UpdateFailure failure() const { return failure_; }

private:
    UpdateFailure failure_;
};

// An archive whose signature verified, with the version its signature names.
struct VerifiedArchive {
    QByteArray bytes;
    std::string version;
};

// The version and file name a signature's trusted comment names: its tab-separated "version:" and "file:"
// fields. Throws UpdateError (WrongVersion) when either is missing.
struct SignedRelease {
    std::string version;
    std::string file;
};
SignedRelease signedRelease(const std::string& trustedComment);

inline constexpr std::int64_t kMaxManifestBytes = 1 << 20;
inline constexpr std::int64_t kMaxArchiveBytes = std::int64_t(1) << 30;

class Updater {
public:
    // The configuration is read at each check, so replaced endpoints take effect at once. Without a manager
    // the updater makes its own.
    explicit Updater(std::function<UpdaterConfig()> config, QNetworkAccessManager* network = nullptr);
    ~Updater();
    Updater(const Updater&) = delete;
    Updater& operator=(const Updater&) = delete;

    // Whether the build names an update host and a key to verify its archives with.
    bool configured() const;
    // The update when the manifest names a newer version than the running one, else none. Throws
    // UpdateError when the manifest cannot be fetched or read.
    QCoro::Task<std::optional<UpdateInfo>> check();
    // The archive after its signature verified, and only when the signed comment names the manifest's
    // version, newer than the running one, and the archive's file name; throws UpdateError otherwise.
    QCoro::Task<VerifiedArchive> download(UpdateInfo update,
                                          std::function<void(const DownloadEvent&)> onEvent);

private:
    std::function<UpdaterConfig()> config_;
    QNetworkAccessManager* network_;
    bool ownsNetwork_;
};

} // namespace lumetra::updates
