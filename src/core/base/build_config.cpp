/*
 * Parses the compiled-in JSON into one process-wide configuration on first use and lets a JSON
 * object replace single endpoints later. Reading and overriding share that object and one
 * key-to-member lookup, so both accept the same endpoint names. Overrides show through references
 * already obtained from buildConfig().
 */
#include "core/base/build_config.hpp"

#include <stdexcept>

namespace lumetra {
namespace detail {
extern const char* const kBuildConfigJson;
}

namespace {
std::string& endpointMember(Endpoints& e, const std::string& key) {
    if (key == "openRouterBaseUrl")
        return e.openRouterBaseUrl;
    if (key == "proxyBaseUrl")
        return e.proxyBaseUrl;
    if (key == "supabaseUrl")
        return e.supabaseUrl;
    if (key == "supabasePublishableKey")
        return e.supabasePublishableKey;
    if (key == "webSiteHost")
        return e.webSiteHost;
    if (key == "updateManifestUrl")
        return e.updateManifestUrl;
    if (key == "updatePublicKey")
        return e.updatePublicKey;
    throw std::invalid_argument("unknown endpoint setting: " + key);
}

BuildConfig& mutableConfig() {
    // Initialised by the first call; if parsing throws, the static stays uninitialised and the
    // next call tries again.
    static BuildConfig config = [] {
        const auto j = nlohmann::json::parse(detail::kBuildConfigJson);
        BuildConfig c;
        c.productName = j.at("productName").get<std::string>();
        c.version = j.at("version").get<std::string>();
        c.identifier = j.at("identifier").get<std::string>();
        // Whatever is not an identity key must be a known endpoint, so an extra key in the JSON
        // throws here.
        for (const auto& [key, value] : j.items())
            if (key != "productName" && key != "version" && key != "identifier")
                endpointMember(c.endpoints, key) = value.get<std::string>();
        return c;
    }();
    return config;
}
} // namespace

const BuildConfig& buildConfig() {
    return mutableConfig();
}

void overrideEndpoints(const nlohmann::json& replacement) {
    if (!replacement.is_object())
        throw std::invalid_argument("endpoints file must hold a JSON object");
    // Edits go to a copy that is stored only after the loop, so a bad entry throws with the
    // earlier endpoints intact.
    Endpoints next = mutableConfig().endpoints;
    for (const auto& [key, value] : replacement.items()) {
        if (!value.is_string())
            throw std::invalid_argument("endpoint setting " + key + " must be a string");
        endpointMember(next, key) = value.get<std::string>();
    }
    mutableConfig().endpoints = next;
}

} // namespace lumetra
