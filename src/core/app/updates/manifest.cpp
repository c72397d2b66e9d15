/*
 * Turns manifest text into the UpdateInfo for one platform key, or throws ManifestError at the
 * first missing or wrongly typed member it needs. The archive address must pass isAllowedUpdateUrl
 * before the result is returned. The signature is only checked for being text and then passed on;
 * it is neither decoded nor verified here.
 */
#include "core/app/updates/manifest.hpp"

#include <QHostAddress>
#include <QSysInfo>
#include <QUrl>
#include <nlohmann/json.hpp>

namespace lumetra::updates {

std::string currentPlatformKey() {
    std::string arch = QSysInfo::currentCpuArchitecture().toStdString();
    // Maps Qt's names to those used in the manifest keys; other names pass unchanged, so "x86_64"
    // gives "linux-x86_64".
    if (arch == "arm64")
        arch = "aarch64";
    else if (arch == "i386")
        arch = "i686";
    return "linux-" + arch;
}

UpdateInfo parseManifest(std::string_view text, const std::string& platformKey) {
    // With exceptions switched off, bad JSON comes back as a discarded value, so it can be
    // reported as a ManifestError.
    const auto json = nlohmann::json::parse(text, nullptr, false);
    if (json.is_discarded() || !json.is_object())
        throw ManifestError("the update manifest is not a JSON object");
    // Absent and null both read as empty text; any other non-text value is an error.
    auto optionalText = [&json](const char* name) -> std::string {
        if (!json.contains(name) || json[name].is_null())
            return {};
        if (!json[name].is_string())
            throw ManifestError(std::string("the update manifest's ") + name + " is not text");
        return json[name].get<std::string>();
    };
    UpdateInfo info;
    info.version = optionalText("version");
    if (info.version.empty())
        throw ManifestError("the update manifest has no version");
    info.body = optionalText("notes");
    info.date = optionalText("pub_date");
    if (!json.contains("platforms") || !json["platforms"].is_object())
        throw ManifestError("the update manifest has no platforms");
    const auto& platforms = json["platforms"];
    if (!platforms.contains(platformKey))
        throw ManifestError("the update manifest has no entry for " + platformKey);
    const auto& entry = platforms[platformKey];
    if (!entry.is_object() || !entry.contains("url") || !entry["url"].is_string() ||
        !entry.contains("signature") || !entry["signature"].is_string())
        throw ManifestError("the update manifest's entry for " + platformKey + " needs url and signature");
    info.url = entry["url"].get<std::string>();
    info.signature = entry["signature"].get<std::string>();
    if (!isAllowedUpdateUrl(info.url))
        throw ManifestError("the update manifest's archive address is not https");
    return info;
}

bool isAllowedUpdateUrl(const std::string& url) {
    // StrictMode rejects a malformed address instead of repairing it. QUrl lowercases the scheme,
    // so the comparisons below also match "HTTPS".
    const QUrl parsed(QString::fromStdString(url), QUrl::StrictMode);
    if (!parsed.isValid() || parsed.host().isEmpty())
        return false;
    if (parsed.scheme() == "https")
        return true;
    if (parsed.scheme() != "http")
        return false;
    const QString host = parsed.host();
    return host == "localhost" || QHostAddress(host).isLoopback();
}

} // namespace lumetra::updates
