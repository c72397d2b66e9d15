#pragma once
// The eight synchronised tables, parents before children, with the columns that travel, their kinds,
// foreign keys and natural keys; the value conversion both ways and the time normalisation.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace lumetra::account {

enum class ColumnKind { Text, Integer, Real, Boolean, Json, Time };

struct SyncColumn {
    std::string name;
    ColumnKind kind;
};

struct ForeignKey {
    std::string column;
    std::string parent; // empty: chosen by the row's source_type
};

struct SyncTable {
    std::string name;
    std::vector<SyncColumn> columns; // foreign keys included
    std::vector<ForeignKey> foreignKeys;
    std::optional<std::string> naturalKey;
};

const std::vector<SyncTable>& syncTables();

// The parent table of an exercise material's source, by its source_type; none when unknown.
std::optional<std::string> materialSourceTable(const nlohmann::json& sourceType);

// SQLite's "YYYY-MM-DD HH:MM:SS" and ISO 8601 (any offset, any fraction) to
// "YYYY-MM-DDTHH:MM:SS.mmmZ"; null, empty and unparsable texts give "".
std::string normaliseTime(const nlohmann::json& value);

nlohmann::json toCloud(ColumnKind kind, const nlohmann::json& local);
nlohmann::json fromCloud(ColumnKind kind, const nlohmann::json& cloud);

} // namespace lumetra::account
