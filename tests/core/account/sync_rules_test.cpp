// Time normalisation, value conversion, the local-data decision and the classification of sync errors.
#include "core/account/sync_engine.hpp"
#include "core/account/sync_tables.hpp"

#include <gtest/gtest.h>

namespace lumetra::account {
namespace {

// A timestamp that can't be read gives an empty string instead of an exception, and so does a date
// that doesn't exist, such as 30 February.
TEST(NormaliseTime, GivesIsoWithMillisecondsOrNothing) {
    struct Case {
        nlohmann::json in;
        std::string out;
    };
    // Offsets are worked into the result: 05:37:59.611 at -07:00 becomes 12:37:59.611Z, and 00:30
    // at +01:00 falls back to 23:30 on the day before. Fractions end up with three digits, so .5
    // becomes .500 and .123456 becomes .123. A time without an offset is read as UTC.
    const Case cases[] = {
        {"2024-05-01 10:00:00", "2024-05-01T10:00:00.000Z"},
        {"2024-05-01T10:00:00.123456+00:00", "2024-05-01T10:00:00.123Z"},
        {"2023-10-18T05:37:59.611-07:00", "2023-10-18T12:37:59.611Z"},
        {"2024-05-01T10:00:00Z", "2024-05-01T10:00:00.000Z"},
        {"2024-05-01T00:30:00.5+01:00", "2024-04-30T23:30:00.500Z"},
        {"2024-02-30 10:00:00", ""},
        {"yesterday", ""},
        {"", ""},
        {nullptr, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(normaliseTime(c.in), c.out) << c.in.dump();
    // Normalised times have a fixed width and one zone, so comparing them as plain strings also
    // orders them in time.
    EXPECT_LT(normaliseTime("2024-05-01 10:00:00"), normaliseTime("2024-05-01T10:00:00.001Z"));
}

TEST(ValueConversion, BooleansJsonAndTimesBothWays) {
    EXPECT_EQ(toCloud(ColumnKind::Boolean, 1), true);
    EXPECT_EQ(toCloud(ColumnKind::Boolean, 0), false);
    EXPECT_EQ(toCloud(ColumnKind::Json, R"(["a","b"])"), nlohmann::json::array({"a", "b"}));
    // An empty local time goes up as null, since an empty string is not a timestamp.
    EXPECT_EQ(toCloud(ColumnKind::Time, ""), nullptr);
    EXPECT_EQ(toCloud(ColumnKind::Text, nullptr), nullptr);
    EXPECT_EQ(fromCloud(ColumnKind::Boolean, true), 1);
    EXPECT_EQ(fromCloud(ColumnKind::Json, nlohmann::json::array({"a"})), R"(["a"])");
    // A plain string from a JSON column is kept as it is. Dumping it like the array above would
    // add a pair of quotes.
    EXPECT_EQ(fromCloud(ColumnKind::Json, "text"), "text");
    EXPECT_EQ(fromCloud(ColumnKind::Time, "2024-05-01T10:00:00+00:00"), "2024-05-01T10:00:00.000Z");
    EXPECT_EQ(fromCloud(ColumnKind::Real, 2.5), 2.5);
}

TEST(DecideLocalData, NoneAdoptOrWipe) {
    EXPECT_EQ(decideLocalData(std::string("a"), "a"), LocalDataAction::None);
    // Data without a recorded owner belongs to a guest and is taken over by the account that signs
    // in. Data of a different owner is wiped.
    EXPECT_EQ(decideLocalData(std::nullopt, "a"), LocalDataAction::Adopt);
    EXPECT_EQ(decideLocalData(std::string("a"), "b"), LocalDataAction::Wipe);
}

TEST(ClassifySyncError, SchemaNetworkAuthServerInThatOrder) {
    struct Case {
        const char* why;
        std::string message, code;
        int status;
        bool offline;
        std::string kind;
    };
    // Several rows carry signs of more than one kind. The offline flag beats status 500, so that
    // row is a network error, and code 42501 with status 403 counts as auth although its message
    // speaks of a row.
    const Case cases[] = {
        {"unknown column", "Could not find the 'x' column", "PGRST204", 400, false, "schema"},
        {"fetch failure", "TypeError: Failed to fetch", "", 0, false, "network"},
        {"load failed", "Load failed", "", 0, false, "network"},
        {"offline device", "whatever", "", 500, true, "network"},
        {"expired token v12", "JWT expired", "PGRST301", 401, false, "auth"},
        {"expired token v13", "JWT expired", "PGRST303", 401, false, "auth"},
        {"row security with a token", "new row violates row-level security policy", "42501", 403, false,
         "auth"},
        {"token text", "invalid token", "", 0, false, "auth"},
        {"server", "duplicate key", "23505", 409, false, "server"},
        {"local constraint", "CHECK constraint failed: category", "", 0, false, "server"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(classifySyncError(c.message, c.code, c.status, c.offline).kind, c.kind) << c.why;
    // A schema error swaps the incoming message "x" for a fixed text.
    EXPECT_EQ(classifySyncError("x", "PGRST204", 400, false).message,
              "Server schema is incompatible; repair it before retrying.");
    EXPECT_EQ(classifySyncError(nullptr, false).message, "Unknown error");
    // For other errors the code is appended to the message after a dash.
    EXPECT_EQ(
        classifySyncError(std::make_exception_ptr(CloudError(409, "23505", "duplicate key")), false).message,
        "duplicate key — 23505");
}

} // namespace
} // namespace lumetra::account
