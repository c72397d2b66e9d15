// A session as the auth service answers it: the expiry is unix seconds, and a number no clock reaches (a
// fraction past any integer, a negative one) leaves the session expired instead of overflowing the refresh
// arithmetic.
#include "core/account/cloud_client.hpp"

#include <gtest/gtest.h>
#include <limits>

namespace lumetra::account {
namespace {

TEST(SessionJson, ExpiryIsUnixSecondsWithinTheCalendar) {
    struct Case {
        const char* why;
        nlohmann::json expiresAt;
        std::int64_t kept;
    };
    const Case cases[] = {
        {"an integer", 1767229200, 1767229200},
        {"a fraction of a second", 1767229200.75, 1767229200},
        {"the last second of 9999", 253402300799LL, 253402300799LL},
        {"past 9999", 253402300800LL, 0},
        {"beyond any integer", 1e300, 0},
        {"the largest integer", std::numeric_limits<std::int64_t>::max(), 0},
        {"negative", -5, 0},
        {"text", "1767229200", 0},
    };
    for (const auto& c : cases) {
        const nlohmann::json answer{{"access_token", "a"},
                                    {"refresh_token", "r"},
                                    {"expires_at", c.expiresAt},
                                    {"user", {{"id", "u"}}}};
        const auto session = Session::fromJson(answer);
        ASSERT_TRUE(session) << c.why;
        EXPECT_EQ(session->expiresAt, c.kept) << c.why;
    }
}

} // namespace
} // namespace lumetra::account
