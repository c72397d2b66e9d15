#pragma once
// Language profiles. None of these writes carries the account-boundary guard.
#include "core/store/store.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace lumetra::store {

struct ProfileRow {
    std::int64_t id = 0;
    std::string langCode, level, explanationLang;
    bool operator==(const ProfileRow&) const = default;
};

// Oldest first.
std::vector<ProfileRow> listProfiles(Store& store);
// The new id, or 0 when none was reported.
std::int64_t insertProfile(Store& store, const std::string& langCode, const std::string& level,
                           const std::string& explanationLang);
void updateProfileLevel(Store& store, std::int64_t id, const std::string& level);
// Deletes the profile and everything that belongs to it; StoreError "Cannot delete the last profile"
// when it is the only one. Each statement stands alone: a failure keeps what was already deleted.
void deleteProfile(Store& store, std::int64_t id);
// The profile and every row that belongs to it, even the last profile (a deletion made on another device).
void deleteProfileRows(Database& db, std::int64_t id);
// Folds every profile sharing a language into the one with the lowest id; returns how many went.
int mergeDuplicateProfiles(Store& store);

} // namespace lumetra::store
