#pragma once
// Build-time configuration (identity and service endpoints), compiled into the binary.
#include <nlohmann/json.hpp>
#include <string>

namespace lumetra {

struct Endpoints {
    std::string openRouterBaseUrl;
    std::string proxyBaseUrl;
    std::string supabaseUrl;
    std::string supabasePublishableKey;
    std::string webSiteHost;
    std::string updateManifestUrl;
    std::string updatePublicKey;
};

struct BuildConfig {
    std::string productName;
    std::string version;
    std::string identifier;
    Endpoints endpoints;
};

const BuildConfig& buildConfig();
// Replaces endpoint members present in the object (the --endpoints file); unknown members are an error.
void overrideEndpoints(const nlohmann::json& replacement);

} // namespace lumetra
