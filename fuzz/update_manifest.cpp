// The update manifest (latest.json) as the update host serves it: refused with ManifestError, or read into an
// entry with a version and an archive address the updater may fetch.
#include "core/app/updates/manifest.hpp"

#include <cstdint>
#include <string_view>

using namespace lumetra::updates;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        const UpdateInfo info = parseManifest(text, "linux-x86_64");
        if (info.version.empty() || !isAllowedUpdateUrl(info.url))
            __builtin_trap();
    } catch (const ManifestError&) {
    }
    return 0;
}
