/*
 * Wires a complete device to the shared cloud emulator and drives its account service from plain
 * test code. Construction returns after start-up and any sync it began have settled; signing in,
 * signing out and syncing run their coroutines to the end. The row helpers go straight to the
 * device's database, bypassing the service, so their rows reach the cloud only through a later
 * sync.
 */
#include "account_test_support.hpp"

#include "core/base/uuid.hpp"
#include "core/store/corrections_repository.hpp"

#include <algorithm>
#include <gtest/gtest.h>

namespace lumetra::account::testing {

lumetra::testing::CloudEmulator& cloud() {
    return lumetra::testing::sharedCloud();
}

Device::Device()
    : projectUrl(cloud().baseUrl()), store(dir.file("lumetra.db")), chat([] { return std::int64_t(0); }) {
    // Listening starts before the service exists, so resets sent during start() are recorded too.
    bus.listen("chat-account-reset", [this](const nlohmann::json& p) { accountResets.push_back(p); });
    account = std::make_unique<AccountService>(
        AccountDeps{store,
                    chat,
                    bus,
                    &keys,
                    [this] {
                        // projectUrl is read at each call, so changing the member redirects later
                        // lookups.
                        return CloudEndpoints{projectUrl, cloud().publishableKey()};
                    },
                    [] { return kSite; },
                    {},
                    [this] { ++shown; },
                    [this](LogLevel, const std::string& channel, const std::string& message) {
                        logs.push_back("[" + channel + "] " + message);
                    },
                    [this] {
                        // Checked at call time: a test may set purge after construction, and
                        // calling an empty std::function would throw.
                        if (purge)
                            purge();
                    }});
    account->start();
    // EXPECT is used because ASSERT cannot return from a constructor.
    EXPECT_TRUE(lumetra::test::waitUntil([&] { return !account->auth().snapshot().initializing; }));
    EXPECT_TRUE(lumetra::test::waitUntil([&] { return !account->sync().snapshot().isSyncing; }));
}

Device::~Device() {
    // Lets a running sync finish while the members it uses are still alive.
    lumetra::test::waitUntil([&] { return !account->sync().snapshot().isSyncing; });
}

void Device::signInByCode(const std::string& email) {
    lumetra::test::run(account->auth().signInWithMagicLink(email));
    const auto mails = cloud().mails();
    const std::string code = mails.back()["code"];
    // Counted before verifying, so a sync that ends quickly is not missed: from 2, the wait needs
    // at least 3 and no sync running.
    const int runs = account->sync().runCount();
    lumetra::test::run(account->auth().verifyOtp(code));
    // Signing in starts a sync; wait for it to end.
    ASSERT_TRUE(lumetra::test::waitUntil(
        [&] { return account->sync().runCount() > runs && !account->sync().snapshot().isSyncing; }, 20000));
}

void Device::signOut() {
    lumetra::test::run(account->auth().signOut());
}

void Device::sync() {
    lumetra::test::run(account->sync().runSync());
}

std::int64_t Device::addProfile(const std::string& lang, const std::string& level) {
    return db()
        .execute("INSERT INTO language_profiles (lang_code, level, explanation_lang) VALUES ($1, $2, 'en')",
                 {lang, level})
        .lastInsertId;
}

std::int64_t Device::addCorrection(std::int64_t profile, const std::string& original) {
    text::CorrectionResult r;
    r.perceived = original;
    r.corrected = original;
    r.corrected.replace(r.corrected.find("goed"), 4, "went");
    r.errors = {{"goed", "went", "grammar", "Past tense of go is went."}};
    r.confidence = 0.9;
    return store::saveCorrection(store, original, r, profile);
}

bool Device::logged(const std::string& line) const {
    return std::find(logs.begin(), logs.end(), line) != logs.end();
}

std::int64_t Device::count(const std::string& table) {
    // A table name cannot be a bound parameter, so it is joined into the SQL; pass plain table
    // names.
    return db().selectOne("SELECT count(*) AS n FROM " + table)["n"].get<std::int64_t>();
}

std::string Device::meta(const std::string& key) {
    const auto row = db().selectOne("SELECT value FROM sync_meta WHERE key = $1", {key});
    // A missing key and a stored empty value both answer "".
    return row.is_null() ? std::string() : row["value"].get<std::string>();
}

} // namespace lumetra::account::testing
