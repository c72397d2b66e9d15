/*
 * Gives each test a Store on its own database file in a scratch directory and collects what the
 * store logs as "[channel] message" strings. Tests add rows through the helpers, exercise the
 * store, then look at row counts or log prefixes.
 */
#pragma once
// A Store over a scratch file, with the log lines it produced.
#include "core/store/store.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace lumetra::store::testing {

class StoreTest : public ::testing::Test {
protected:
    StoreTest() : store(dir.file("lumetra.db")) {
        store.setLogSink([this](LogLevel, const std::string& channel, const std::string& message) {
            logs.push_back("[" + channel + "] " + message);
        });
    }
    std::int64_t addProfile(const std::string& lang = "en", const std::string& level = "B1") {
        return store.db()
            .execute("INSERT INTO language_profiles (lang_code, level) VALUES ($1, $2)", {lang, level})
            .lastInsertId;
    }
    void setOwner(const std::string& marker) {
        store.db().execute("INSERT INTO sync_meta (key, value) VALUES ('local_write_owner', $1) "
                           "ON CONFLICT(key) DO UPDATE SET value = excluded.value",
                           {marker});
    }
    // The table name is joined into the SQL because SQLite cannot bind an identifier as a
    // parameter.
    std::int64_t count(const std::string& table) {
        return store.db().selectOne("SELECT COUNT(*) AS n FROM " + table)["n"].get<std::int64_t>();
    }
    bool logged(const std::string& prefix) const {
        for (const auto& l : logs)
            if (l.rfind(prefix, 0) == 0)
                return true;
        return false;
    }

    // Must stay above store: members are built in declaration order and store's initialiser calls
    // dir.file.
    test::ScratchDir dir;
    Store store;
    std::vector<std::string> logs;
};

} // namespace lumetra::store::testing
