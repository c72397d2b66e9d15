#pragma once
// Small JSON object files (settings, web storage): read whole, replaced atomically on save.
#include "core/base/result.hpp"

#include <nlohmann/json.hpp>
#include <string>

namespace lumetra {

// The object in the file; a missing or empty file is an empty object. A file that is not a JSON object is an
// error naming the file, so a caller never mistakes it for "no data" and overwrites it.
Result<nlohmann::json> readJsonObjectFile(const std::string& path);
// Writes to a temporary file beside it and renames, so a crash never leaves half a file. Creates the
// directory.
Result<void> writeJsonFile(const std::string& path, const nlohmann::json& value);

} // namespace lumetra
