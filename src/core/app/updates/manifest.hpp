#pragma once
// The update manifest (latest.json): the newest version, its notes and date, and per platform the archive's
// address and the base64 text of its minisign signature file.
#include <stdexcept>
#include <string>
#include <string_view>

namespace lumetra::updates {

class ManifestError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct UpdateInfo {
    std::string version;
    std::string body; // the release notes; may be empty
    std::string date; // pub_date as given; may be empty
    std::string url;
    std::string signature;
};

// "linux-x86_64", "linux-aarch64", … for the processor this build runs on.
std::string currentPlatformKey();

// Throws ManifestError when the text is not a manifest or has no entry for platformKey.
UpdateInfo parseManifest(std::string_view text, const std::string& platformKey);

// https, or http to a loopback host (a local update host); anything else is refused.
bool isAllowedUpdateUrl(const std::string& url);

} // namespace lumetra::updates
