#pragma once
// The order of release versions ("0.8.0", "v1.0", "1.0.0-beta.2").
#include <string_view>

namespace lumetra::updates {

// A leading "v" is dropped and everything from the first "-" or "+" on is ignored; the dot-separated parts
// compare as decimal integers (missing or unreadable parts count as 0). Equal numbers: a release is newer
// than a pre-release ("1.0.0" over "1.0.0-beta"), never the other way round.
bool isNewerVersion(std::string_view a, std::string_view b);

} // namespace lumetra::updates
