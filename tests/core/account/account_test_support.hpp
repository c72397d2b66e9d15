#pragma once
// A device for account tests: its own data folder and database, chat store, event bus and key store,
// with the account service pointed at the shared cloud emulator.
#include "core/account/account_service.hpp"
#include "core/ask/chat_store.hpp"
#include "core/platform/fake/fake_platform.hpp"
#include "support/test_support.hpp"
#include "testing/cloud/cloud_emulator.hpp"

#include <memory>
#include <string>
#include <vector>

namespace lumetra::account::testing {

inline const std::string kSite = "https://lumetra.dev";

struct Device {
    Device();
    ~Device();

    // Signs in by the e-mail code, as a learner would.
    void signInByCode(const std::string& email);
    void signOut();
    void sync();
    std::int64_t addProfile(const std::string& lang, const std::string& level = "B1");
    std::int64_t addCorrection(std::int64_t profile, const std::string& original);
    std::int64_t count(const std::string& table);
    std::string meta(const std::string& key);
    store::Database& db() { return store.db(); }

    lumetra::test::ScratchDir dir;
    std::string projectUrl; // the cloud this device talks to: the emulator, or a relay in front of it
    store::Store store;
    ask::ChatStore chat;
    ipc::EventBus bus;
    platform::fake::FakeKeyStore keys;
    std::vector<nlohmann::json> accountResets;
    int shown = 0;
    std::vector<std::string> logs; // "[channel] message"
    bool logged(const std::string& line) const;
    std::function<void()> purge; // the practice purge after a sync, when set
    std::unique_ptr<AccountService> account;
};

lumetra::testing::CloudEmulator& cloud();

} // namespace lumetra::account::testing
