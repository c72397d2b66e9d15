// What a database failure means for the user, read from the texts SQLite and the migrations give.
#include "core/store/database_health.hpp"

#include <gtest/gtest.h>

namespace lumetra::store {
namespace {

// Some texts wrap the telling words in a path or a version number, so the cause has to be found
// inside a longer message. An SQL syntax error is none of the known cases and must come out as
// "other", not as an empty cause.
TEST(DatabaseFailureCause, NamesWhatHappenedFromTheLibrarysText) {
    struct Case {
        const char* reason;
        const char* cause;
    };
    for (const Case& c : {
             Case{"attempt to write a readonly database", "readOnly"},
             Case{"unable to open database file", "readOnly"},
             Case{"cannot create /data/lumetra.db: Permission denied", "readOnly"},
             Case{"database or disk is full", "diskFull"},
             Case{"the database was written by a newer version of Lumetra (schema 99)", "newerVersion"},
             Case{"database disk image is malformed", "damaged"},
             Case{"file is not a database", "damaged"},
             Case{"near \"x\": syntax error", "other"},
         })
        EXPECT_EQ(databaseFailureCause(c.reason), c.cause) << c.reason;
}

TEST(DatabaseFailureCause, ThePublishedStatusCarriesIt) {
    DatabaseHealth health("/tmp/lumetra.db");
    // Before a failure is reported the cause is an empty string. After one, the reason text has
    // been turned into the short code, here "diskFull".
    EXPECT_EQ(health.status()["cause"], "");
    health.writeFailed("database or disk is full");
    EXPECT_EQ(health.status()["problem"], "notSaving");
    EXPECT_EQ(health.status()["cause"], "diskFull");
}

} // namespace
} // namespace lumetra::store
