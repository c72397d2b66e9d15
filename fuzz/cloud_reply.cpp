// An answer body of the cloud backend, read as the client reads it: the auth service's session (sign-in,
// code exchange, refresh), and table rows as a sync takes them in, every synchronised column of every table
// converted to its local value.
#include "core/account/cloud_client.hpp"
#include "core/account/sync_tables.hpp"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string_view>

using namespace lumetra::account;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto body =
        nlohmann::json::parse(std::string_view(reinterpret_cast<const char*>(data), size), nullptr, false);
    if (body.is_discarded())
        return 0;
    if (const auto session = Session::fromJson(body)) {
        if (session->accessToken.empty() || session->user.id.empty())
            __builtin_trap();
        // As the session is kept in the keyring and read back at the next start.
        const auto kept = Session::fromJson(session->toJson());
        if (!kept || kept->accessToken != session->accessToken ||
            kept->refreshToken != session->refreshToken || kept->expiresAt != session->expiresAt ||
            kept->user != session->user)
            __builtin_trap();
    }
    if (!body.is_array())
        return 0;
    for (const auto& row : body) {
        if (!row.is_object())
            continue;
        (void)materialSourceTable(row.value("source_type", nlohmann::json()));
        (void)normaliseTime(row.value("updated_at", nlohmann::json()));
        for (const SyncTable& table : syncTables())
            for (const SyncColumn& column : table.columns)
                if (const auto value = row.find(column.name); value != row.end())
                    (void)fromCloud(column.kind, *value);
    }
    return 0;
}
