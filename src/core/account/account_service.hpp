#pragma once
// The account in the running core: the auth store, the callback links, the sync engine, the credit
// balance's account, and the propagation of the signed-in account to the chat store, the write token
// and every window (chat-account-reset). Its commands serve the sign-in dialog and Settings.
#include "core/account/auth_store.hpp"
#include "core/account/callback_dispatcher.hpp"
#include "core/account/cloud_client.hpp"
#include "core/account/sync_engine.hpp"
#include "core/ai/credits.hpp"
#include "core/ipc/event_bus.hpp"
#include "core/ipc/registry.hpp"
#include "core/platform/platform.hpp"
#include "core/store/conversation_origin.hpp"
#include "core/store/store.hpp"

#include <functional>
#include <string>

namespace lumetra::account {

// The sign-out's failure when changes could not be uploaded first.
inline constexpr const char* kUnsyncedChanges = "unsynced-changes";

struct AccountDeps {
    store::Store& store;
    store::ConversationScope& chat; // the chat store
    ipc::EventBus& bus;
    platform::KeyStore* keys;
    std::function<CloudEndpoints()> endpoints;
    std::function<std::string()> webSite; // https://<site>
    std::function<void()> reloadProfiles;
    std::function<void()> showMainWindow;
    ai::LogSink log;
    std::function<void()> purgeDegenerate; // after every successful sync
};

class AccountService {
public:
    explicit AccountService(AccountDeps deps);
    ~AccountService();

    // Main window start-up: reads the session, then lets callback links through.
    void start();
    void registerCommands(ipc::CommandRegistry& registry);
    // Signs out once what is pending has reached the cloud (bounded); fails with kUnsyncedChanges and
    // stays signed in when it could not. force signs out at once: the rows stay on this device.
    QCoro::Task<void> signOut(bool force);
    // The credit balance follows the account once attached.
    void attachCredits(ai::CreditStore* credits);

    ai::AccountSession& session() { return auth_; }
    AuthStore& auth() { return auth_; }
    SyncEngine& sync() { return sync_; }
    CallbackDispatcher& dispatcher() { return dispatcher_; }
    bool started() const { return started_; }

private:
    void propagateAccount();
    void onSessionEvent(const std::string& event);
    void startSync();

    AccountDeps deps_;
    CloudClient cloud_;
    AuthStore auth_;
    SyncEngine sync_;
    CallbackDispatcher dispatcher_;
    ai::CreditStore* credits_ = nullptr;
    bool started_ = false;
    int deepLinkListener_ = 0;
};

} // namespace lumetra::account
