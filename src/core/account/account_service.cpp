/*
 * Wires the sign-in state, the sync engine, callback links and the credit balance together and
 * exposes them as main-window commands. Auth events drive the flow: each one passes the current
 * user to the chat store, and when that store reports a change, the write token, the reset event
 * and the credit refresh follow; a sign-in then starts a sync. Deep links go through the
 * dispatcher, which is marked ready once the first session reading is done. The callbacks capture
 * this, so the object must stay at one address and outlive the work it detaches.
 */
#include "core/account/account_service.hpp"

#include "core/base/detach.hpp"
#include "core/ipc/registry.hpp"

namespace lumetra::account {

using ipc::Args;
using ipc::Json;

AccountService::AccountService(AccountDeps deps)
    : deps_(std::move(deps)), cloud_(deps_.endpoints),
      auth_(
          cloud_, deps_.keys, [this] { return deps_.webSite() + "/auth/callback"; }, deps_.log),
      sync_(SyncDeps{deps_.store, cloud_, auth_, [this] { return deps_.chat.accountId(); }, nullptr,
                     deps_.reloadProfiles, deps_.log, nullptr, deps_.purgeDegenerate}),
      dispatcher_(
          deps_.webSite,
          [this](std::string url) -> QCoro::Task<void> {
              // Signing another account in on top of this one would carry its sync into the other's cloud.
              if (auth_.signedIn()) {
                  ai::logLine(deps_.log, LogLevel::Info, "app",
                              "auth callback ignored: an account is signed in");
                  co_return;
              }
              co_await auth_.handleAuthCallback(url);
              if (deps_.showMainWindow)
                  deps_.showMainWindow();
          },
          [this](AuthErrorKind kind) {
              // With an account signed in, a stale or broken link is only logged, so it neither
              // raises the window nor leaves an error in the auth snapshot.
              if (auth_.signedIn()) {
                  ai::logLine(deps_.log, LogLevel::Info, "app",
                              std::string("auth callback ignored while signed in: ") + toString(kind));
                  return;
              }
              auth_.reportAuthCallbackError(kind);
              if (deps_.showMainWindow)
                  deps_.showMainWindow();
              ai::logLine(deps_.log, LogLevel::Warn, "app",
                          std::string("auth callback could not be completed: ") + toString(kind));
          }) {
    auth_.onChanged([this](const AuthSnapshot& s) { deps_.bus.emit("state:auth", s.toJson()); });
    auth_.onSessionEvent([this](const std::string& event) { onSessionEvent(event); });
    sync_.onChanged([this](const SyncSnapshot& s) { deps_.bus.emit("state:sync", s.toJson()); });
    // Links from a second launch (and those the application was started with) arrive as deep-link.
    deepLinkListener_ = deps_.bus.listen("deep-link", [this](const Json& payload) {
        std::vector<std::string> urls;
        if (payload.is_string())
            urls.push_back(payload.get<std::string>());
        else if (payload.is_array())
            for (const auto& u : payload)
                if (u.is_string())
                    urls.push_back(u.get<std::string>());
        if (!urls.empty())
            dispatcher_.deliver(std::move(urls));
    });
}

AccountService::~AccountService() {
    // The listener holds this, so it has to leave the bus before the members it uses are
    // destroyed.
    deps_.bus.unlisten(deepLinkListener_);
}

void AccountService::attachCredits(ai::CreditStore* credits) {
    // Until a store is attached this pointer is null, which is why the account propagation and the
    // credit commands test it before use.
    credits_ = credits;
    if (credits_)
        credits_->setListener(
            [this](const ai::BalanceSnapshot& s) { deps_.bus.emit("state:credits", s.toJson()); });
}

void AccountService::start() {
    if (started_)
        return;
    started_ = true;
    // The service lives as long as the core; the first reading gates the callback links.
    auto first = [](AccountService* self) -> QCoro::Task<void> {
        // The lambda takes the service as a parameter instead of capturing it: a parameter is
        // copied into the coroutine frame, while a capture would live in the temporary lambda
        // object, gone once this statement ends.
        co_await self->auth_.init();
        // Runs after init() has published the initial session, so the callback handlers' signed-in
        // checks see the stored account and not the empty state before it.
        self->dispatcher_.setReady();
    }(this);
    detach(std::move(first), "first auth reading");
}

// A false result from setAccount ends the propagation here: the write token stays, no window is
// told to reset and the credits are not refreshed.
void AccountService::propagateAccount() {
    const std::optional<std::string> id = auth_.userId();
    if (!deps_.chat.setAccount(id))
        return;
    // Read after setAccount, so that the write token and the reset event carry the same epoch as
    // the account just set.
    const std::int64_t epoch = deps_.chat.accountEpoch();
    deps_.store.setCurrentWriteToken(store::WriteToken{id, epoch});
    deps_.bus.emit("chat-account-reset", Json{{"accountEpoch", epoch}});
    if (credits_) {
        detach(credits_->refresh(true), "credit refresh"); // the credit store publishes its own outcome
    }
}

void AccountService::onSessionEvent(const std::string& event) {
    ai::logLine(deps_.log, LogLevel::Info, "auth", "auth state change: " + event);
    // Comes before any sync is started below, so the chat store and the write token already name
    // the account that the sync works for.
    propagateAccount();
    if (auth_.signedIn())
        auth_.clearAuthCallbackError();
    if (event == "SIGNED_OUT") {
        sync_.reset();
        return;
    }
    // INITIAL_SESSION also fires when nobody is signed in, hence the extra check. TOKEN_REFRESHED
    // is left out, so a routine token renewal does not start a sync.
    if (auth_.signedIn() && (event == "INITIAL_SESSION" || event == "SIGNED_IN"))
        startSync();
}

// The upload is attempted only for an unforced sign-out of a signed-in account with unsynced
// changes of its own. In the other cases control goes straight to auth_.signOut(), whose
// SIGNED_OUT event comes back through onSessionEvent and resets the sync engine before this
// coroutine ends.
QCoro::Task<void> AccountService::signOut(bool force) {
    // Changes held for an account switch belong to the previous account and cannot reach its cloud now.
    if (!force && auth_.signedIn() && !sync_.snapshot().heldForSwitch && sync_.unsyncedChanges() > 0) {
        ai::logLine(deps_.log, LogLevel::Info, "auth", "uploading pending changes before signing out");
        // Not inside the condition: g++ 12 mis-compiles a co_await there.
        const bool uploaded = co_await sync_.uploadBeforeSignOut();
        if (!uploaded) {
            ai::logLine(deps_.log, LogLevel::Warn, "auth", "sign-out waits: changes could not be uploaded");
            // Thrown before the session is touched, so the account stays signed in and the caller
            // can try again or pass force.
            throw std::runtime_error(kUnsyncedChanges);
        }
    }
    co_await auth_.signOut();
}

void AccountService::startSync() {
    detach(sync_.runSync(), "sync"); // the engine records its outcome
}

void AccountService::registerCommands(ipc::CommandRegistry& registry) {
    using Main = ipc::WindowSet;
    const Main& main = ipc::kMainOnly;
    registry.addSync("auth.getState", main,
                     [this](const Args&) -> Json { return auth_.snapshot().toJson(); });
    registry.add("auth.signInWithMagicLink", main, [this](const Args& a) -> QCoro::Task<Json> {
        co_await auth_.signInWithMagicLink(a.get<std::string>("email"));
        co_return Json();
    });
    registry.add("auth.verifyOtp", main, [this](const Args& a) -> QCoro::Task<Json> {
        co_await auth_.verifyOtp(a.get<std::string>("code"));
        co_return Json();
    });
    registry.addSync("auth.clearPendingEmail", main, [this](const Args&) -> Json {
        auth_.clearPendingEmail();
        return nullptr;
    });
    registry.addSync("auth.clearCallbackError", main, [this](const Args&) -> Json {
        auth_.clearAuthCallbackError();
        return nullptr;
    });
    registry.addSync("auth.acknowledgeDialog", main, [this](const Args&) -> Json {
        auth_.acknowledgeDialog();
        return nullptr;
    });
    registry.add("auth.signOut", main, [this](const Args& a) -> QCoro::Task<Json> {
        // An absent force counts as false, so a plain sign-out takes the path that uploads first.
        co_await signOut(a.raw().value("force", false));
        co_return Json();
    });

    registry.addSync("sync.getState", main, [this](const Args&) -> Json {
        // The refresh is skipped when signed out; the snapshot is returned either way.
        if (auth_.signedIn())
            sync_.refresh();
        return sync_.snapshot().toJson();
    });
    registry.add("sync.runSync", main, [this](const Args&) -> QCoro::Task<Json> {
        co_await sync_.runSync();
        co_return sync_.snapshot().toJson();
    });
    registry.add("sync.resetAndResync", main, [this](const Args&) -> QCoro::Task<Json> {
        co_await sync_.resetAndResync();
        co_return sync_.snapshot().toJson();
    });
    registry.add("sync.confirmAccountSwitch", main, [this](const Args&) -> QCoro::Task<Json> {
        // The confirmation has to precede the run, which is the one meant to act on it.
        sync_.confirmAccountSwitch();
        co_await sync_.runSync();
        co_return sync_.snapshot().toJson();
    });
    registry.addSync("sync.windowVisible", main, [this](const Args&) -> Json {
        sync_.onVisible();
        return nullptr;
    });
    registry.addSync("sync.online", main, [this](const Args&) -> Json {
        sync_.onOnline();
        return nullptr;
    });

    registry.addSync("credits.getState", main, [this](const Args&) -> Json {
        // Without an attached credit store the answer is JSON null, as it is from credits.refresh
        // below.
        return credits_ ? credits_->snapshot().toJson() : Json();
    });
    registry.add("credits.refresh", main, [this](const Args& a) -> QCoro::Task<Json> {
        Json state;
        if (credits_) {
            co_await credits_->refresh(a.raw().value("force", false));
            state = credits_->snapshot().toJson();
        }
        co_return state;
    });
    registry.add("credits.openCheckout", main, [this](const Args&) -> QCoro::Task<Json> {
        // With no credit store the command still succeeds and does nothing.
        if (credits_)
            co_await credits_->openCheckout();
        co_return Json();
    });
}

} // namespace lumetra::account
