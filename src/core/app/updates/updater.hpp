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

// Failures of the updater reach the user as these messages.
class UpdateError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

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
    // UpdateError (or ManifestError) when the manifest cannot be fetched or read.
    QCoro::Task<std::optional<UpdateInfo>> check();
    // The archive's bytes after its signature verified; throws UpdateError or SignatureError otherwise.
    QCoro::Task<QByteArray> download(UpdateInfo update, std::function<void(const DownloadEvent&)> onEvent);

private:
    std::function<UpdaterConfig()> config_;
    QNetworkAccessManager* network_;
    bool ownsNetwork_;
};

} // namespace lumetra::updates
