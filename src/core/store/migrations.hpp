#pragma once
// The ordered schema history. Shipped entries never change; every schema change is a new version.
#include <string_view>
#include <vector>

namespace lumetra::store {

struct Migration {
    int version;
    std::string_view description;
    std::string_view sql;
};

// Versions 1..N in order, without gaps.
const std::vector<Migration>& migrations();

inline int latestSchemaVersion() {
    return static_cast<int>(migrations().size());
}

} // namespace lumetra::store
