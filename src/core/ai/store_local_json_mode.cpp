/*
 * Looks up and records pairs of server address and model in one table. Both methods catch standard
 * exceptions and log a warning, so a database failure does not reach the caller that way.
 */
#include "core/ai/store_local_json_mode.hpp"

namespace lumetra::ai {

bool StoreJsonModeMemory::needsJsonMode(const std::string& baseUrl, const std::string& modelId) {
    try {
        // A row means JSON mode is needed; its content does not matter.
        return !store_.db()
                    .selectOne("SELECT 1 AS found FROM local_server_json_mode WHERE base_url = $1 AND "
                               "model_id = $2",
                               {baseUrl, modelId})
                    .is_null();
    } catch (const std::exception& failure) {
        logLine(log_, LogLevel::Warn, "llm",
                std::string("could not read the servers in JSON mode: ") + failure.what());
        // A failed read gives the same answer as an unknown server.
        return false;
    }
}

void StoreJsonModeMemory::rememberJsonMode(const std::string& baseUrl, const std::string& modelId) {
    try {
        // OR IGNORE makes a uniqueness conflict a silent no-op instead of an error.
        store_.db().execute(
            "INSERT OR IGNORE INTO local_server_json_mode (base_url, model_id) VALUES ($1, $2)",
            {baseUrl, modelId});
    } catch (const std::exception& failure) {
        logLine(log_, LogLevel::Warn, "llm",
                std::string("could not keep the server in JSON mode for later runs: ") + failure.what());
    }
}

} // namespace lumetra::ai
