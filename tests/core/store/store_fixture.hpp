#pragma once
// Shared set-up for the store tests: a real database file in a scratch directory.
#include "core/store/database.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace lumetra::store::testing {

// The error text of a statement expected to fail, or "" when it succeeded.
inline std::string failureOf(Database& db, const std::string& sql, const Params& params = {}) {
    try {
        db.execute(sql, params);
    } catch (const DbError& e) {
        return e.what();
    }
    return "";
}

class DbTest : public ::testing::Test {
protected:
    void SetUp() override { db = Database::open(path()); }
    std::string path() const { return dir.file("lumetra.db"); }

    std::int64_t addProfile(const std::string& lang = "en", const std::string& level = "B1") {
        return db->execute("INSERT INTO language_profiles (lang_code, level) VALUES ($1, $2)", {lang, level})
            .lastInsertId;
    }
    void setOwner(const std::string& marker) {
        db->execute("INSERT INTO sync_meta (key, value) VALUES ('local_write_owner', $1) "
                    "ON CONFLICT(key) DO UPDATE SET value = excluded.value",
                    {marker});
    }
    // The error text of a statement expected to fail, or "" when it succeeded.
    std::string failureOf(const std::string& sql, const Params& params = {}) {
        return testing::failureOf(*db, sql, params);
    }
    nlohmann::json scalar(const std::string& sql, const Params& params = {}) {
        auto row = db->selectOne(sql, params);
        return row.is_null() ? nlohmann::json() : row.begin().value();
    }

    test::ScratchDir dir;
    std::unique_ptr<Database> db;
};

} // namespace lumetra::store::testing
