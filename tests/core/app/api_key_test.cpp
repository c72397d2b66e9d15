/*
 * Runs saving and reading of one secret against a fake key store while capturing the log. The
 * tests pin down three outcomes, namely no key, a stored key and a failing store, and check both
 * the result handed to the caller and the lines logged on the way.
 */
#include "core/app/api_key.hpp"
#include "core/base/log.hpp"
#include "core/platform/fake/fake_platform.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>

using namespace lumetra;
using namespace lumetra::app;
using lumetra::platform::fake::FakeKeyStore;
using lumetra::test::run;

namespace {
using Line = std::pair<LogLevel, std::string>;

// Installs itself as the log sink for its lifetime. The sink holds a pointer to this object, so it
// must not be copied or moved while installed; the destructor removes the sink before the lines go
// away.
struct CapturedLog {
    std::vector<Line> lines;
    CapturedLog() {
        setLogSink([this](LogLevel level, std::string_view, std::string_view message) {
            // Copies the message, because a string_view does not keep its text alive after the
            // call.
            lines.emplace_back(level, std::string(message));
        });
    }
    ~CapturedLog() { setLogSink(nullptr); }
};
} // namespace

// A missing key is a success with empty text, not an error, so callers test for emptiness.
TEST(ApiKey, NoKeyReadsAsEmptyText) {
    FakeKeyStore store;
    CapturedLog log;
    auto key = run(getApiKey(store));
    ASSERT_TRUE(key.ok());
    EXPECT_EQ(key.value(), "");
    EXPECT_EQ(log.lines, (std::vector<Line>{{LogLevel::Debug, "[keyring] reading API key"},
                                            {LogLevel::Debug, "[keyring] no API key found"}}));
}

TEST(ApiKey, StoredExactlyUnderTheFixedItemAndNeverLogged) {
    FakeKeyStore store;
    CapturedLog log;
    // The outer spaces and the tab would reveal any trimming on the way in or out.
    const std::string first = "  sk-or-v1-first \t";
    ASSERT_TRUE(run(saveApiKey(store, first)).ok());
    EXPECT_EQ(store.stored("lumetra", "api-key"), first);
    EXPECT_EQ(run(getApiKey(store)).value(), first);

    ASSERT_TRUE(run(saveApiKey(store, "sk-second")).ok());
    EXPECT_EQ(run(getApiKey(store)).value(), "sk-second");
    ASSERT_TRUE(run(saveApiKey(store, "")).ok()); // stored as an empty secret, not deleted
    EXPECT_EQ(store.stored("lumetra", "api-key"), "");
    EXPECT_EQ(run(getApiKey(store)).value(), "");

    EXPECT_EQ(log.lines[0], (Line{LogLevel::Info, "[keyring] saving API key"}));
    EXPECT_NE(std::find(log.lines.begin(), log.lines.end(), Line{LogLevel::Debug, "[keyring] API key found"}),
              log.lines.end());
    // Searches for a distinctive piece of each key, so a partly printed key is caught as well as a
    // whole one.
    for (const auto& [level, text] : log.lines) {
        EXPECT_EQ(text.find("first"), std::string::npos) << text;
        EXPECT_EQ(text.find("second"), std::string::npos) << text;
    }
}

TEST(ApiKey, KeyStoreErrorsReachTheCallerAndTheLog) {
    FakeKeyStore store;
    store.failReads("The name org.freedesktop.secrets was not provided");
    store.failWrites("Access denied");
    CapturedLog log;
    EXPECT_EQ(run(getApiKey(store)).error(), "The name org.freedesktop.secrets was not provided");
    EXPECT_EQ(run(saveApiKey(store, "sk-x")).error(), "Access denied");
    // A refused save does not count as a write.
    EXPECT_EQ(store.writes(), 0);
    EXPECT_EQ(log.lines,
              (std::vector<Line>{
                  {LogLevel::Debug, "[keyring] reading API key"},
                  {LogLevel::Error,
                   "[keyring] failed to read API key: The name org.freedesktop.secrets was not provided"},
                  {LogLevel::Info, "[keyring] saving API key"},
                  {LogLevel::Error, "[keyring] failed to save API key: Access denied"},
              }));
}
