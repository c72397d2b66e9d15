/*
 * Builds the application's services as members of one object, joins them with callbacks, and
 * registers the commands and bus listeners through which windows, tray and a second launch reach
 * them. The callbacks capture this and read settings, profile and translations when they run, so a
 * changed value is picked up without rewiring. Requests come in as registry commands, bus events
 * or hotkeys; new state goes out mainly as bus events carrying JSON snapshots. Construction comes
 * first, then start(), which brings up tray, profiles and hotkeys and leaves two background tasks
 * running. The destructor stops the repairs task and removes the listeners.
 */
#include "shell/app_core.hpp"

#include "core/ai/providers_local.hpp"
#include "core/app/api_key.hpp"
#include "core/app/log_file.hpp"
#include "core/app/native_commands.hpp"
#include "core/app/updates/installer.hpp"
#include "core/base/build_config.hpp"
#include "core/base/detach.hpp"
#include "core/base/log.hpp"
#include "core/practice/materials.hpp"
#include "core/practice/practice_commands.hpp"
#include "core/store/corrections_repository.hpp"
#include "core/text/language_id.hpp"
#include "shell/health_commands.hpp"

#include <QCoreApplication>
#include <chrono>
#include <utility>

namespace lumetra::shell {

using ipc::Args;
using ipc::Json;
using ipc::orThrow;

namespace {

// The store, AI and correction modules log through a sink; here it is the log facility.
void channelLog(LogLevel level, const std::string& channel, const std::string& message) {
    // The Logger is made for each message from the channel name, so this one function can serve as
    // the sink for every module that is handed it, whatever channel it writes to.
    Logger(channel).write(level, message);
}
} // namespace

// Turns the store's error result into an exception, so a failed read cannot be mistaken for a key
// that is not there. This is a coroutine, so the exception reaches the caller when the task is
// awaited, not at the call itself.
QCoro::Task<std::optional<std::string>> KeyStoreApiKeys::getApiKey() {
    if (!store_)
        throw std::runtime_error("key store is not available");
    auto key = co_await app::getApiKey(*store_);
    if (!key)
        throw std::runtime_error(key.error());
    co_return std::optional<std::string>(key.value());
}

// Follows the same contract as getApiKey() for the separate key of the local server; the local
// server commands read it through their readKey callback.
QCoro::Task<std::optional<std::string>> KeyStoreApiKeys::getLocalServerKey() {
    if (!store_)
        throw std::runtime_error("key store is not available");
    auto key = co_await app::getLocalServerKey(*store_);
    if (!key)
        throw std::runtime_error(key.error());
    co_return std::optional<std::string>(key.value());
}

// The key is taken by value because the coroutine may suspend while the caller's own string is
// already gone; the copy in its frame is then moved into the store call. Finishing without an
// exception is the only sign of success.
QCoro::Task<void> KeyStoreApiKeys::saveLocalServerKey(std::string key) {
    if (!store_)
        throw std::runtime_error("key store is not available");
    if (auto saved = co_await app::saveLocalServerKey(*store_, std::move(key)); !saved)
        throw std::runtime_error(saved.error());
}

// Members are built in the order the class declares them, whatever the order of this list, so a
// member that is handed a reference to another and uses it at once must be declared after it. A
// lambda may name a member that is built later, as the profile hook does with practice_, provided
// it is not called before that member exists. Keep this in mind when adding a dependency or moving
// a declaration.
AppCore::AppCore(const Paths& paths, platform::Platform platform, Channels& channels)
    : paths_(paths), platform_(platform), registry_(channels.registry), bus_(channels.bus),
      tray_(*platform.tray, *platform.windows,
            [this](std::string event, nlohmann::json payload) { bus_.emit(event, payload); }),
      keepAlive_([this] { bus_.emit("keepalive-ping"); }), settings_(paths.data.toStdString()),
      localStorage_(paths.data.toStdString()),
      interfaceLanguage_(
          app::InterfaceLanguageHost{
              [this]() -> std::optional<std::string> {
                  // A setting that cannot be read gives the same answer as one that was never
                  // stored: no saved language. The host then still has the system locale from the
                  // last callback to go by.
                  auto stored = settings_.load(app::setting::interfaceLanguage);
                  return stored ? stored.value() : std::nullopt;
              },
              [this](const std::string& code) {
                  return settings_.save(app::setting::interfaceLanguage, code);
              },
              [this](const std::string& code) { bus_.emit("interface-language-changed", code); },
              [this]() { return std::vector<std::string>{platform_.os.locale}; }},
          &translator_),
      store_((paths.config + QStringLiteral("/lumetra.db")).toStdString()), chat_([] {
          // Milliseconds since the Unix epoch, from the wall clock. The values can be compared
          // between runs, but they may step backwards when the system clock is set.
          return std::chrono::duration_cast<std::chrono::milliseconds>(
                     std::chrono::system_clock::now().time_since_epoch())
              .count();
      }),
      profiles_(store_,
                store::ProfilesStoreHooks{
                    [this](const std::string& key) -> std::optional<std::string> {
                        // A failed read is reported as a missing key, while the write hook below
                        // throws on failure: a lost read can be lived with, but the profile store
                        // must hear that a value was not kept.
                        auto value = localStorage_.getItem(key);
                        return value ? value.value() : std::nullopt;
                    },
                    [this](const std::string& key, const std::string& value) {
                        if (auto r = localStorage_.setItem(key, value); !r)
                            throw std::runtime_error(r.error());
                    },
                    [this] { return interfaceLanguage_.current(); },
                    [this](const std::vector<int64_t>& ids) { chat_.pruneProfiles(ids); },
                    [this](std::optional<int64_t> id) {
                        // Every reload (after each sync too) names the selection again; only a real switch
                        // ends the practice session.
                        const bool switched = chat_.profileId() != id;
                        // The old id has to be compared before this call replaces it, or a switch
                        // could not be noticed. With profile 3 selected, a reload that names 3
                        // leaves practice alone, while one that names 5, or no profile, reaches
                        // profileChanged().
                        chat_.selectProfile(id);
                        if (switched)
                            practice_.profileChanged();
                    },
                    [this](const nlohmann::json& args) {
                        // An entry that does not convert is left out of the tray menu, and the
                        // others are still shown. A missing "profiles" key is different: at()
                        // throws for it.
                        std::vector<app::TrayProfileEntry> entries;
                        for (const auto& e : args.at("profiles"))
                            if (auto entry = app::trayProfileEntryFromJson(e))
                                entries.push_back(*entry);
                        // at() throws when the key is absent, so having no active profile must be
                        // stated as an explicit null, which becomes an empty optional for the
                        // tray.
                        const auto& active = args.at("activeId");
                        auto r = tray_.updateProfiles(
                            entries, active.is_null() ? std::nullopt : std::optional(active.get<int64_t>()));
                        if (!r)
                            throw std::runtime_error(r.error());
                    },
                    [this](const nlohmann::json& snapshot) { bus_.emit("state:profiles", snapshot); }}),
      account_(account::AccountDeps{
          .store = store_,
          .chat = chat_,
          .bus = bus_,
          .keys = platform.keyStore,
          .endpoints =
              [] {
                  return account::CloudEndpoints{buildConfig().endpoints.supabaseUrl,
                                                 buildConfig().endpoints.supabasePublishableKey};
              },
          .webSite = [] { return buildConfig().endpoints.webSiteHost; },
          .reloadProfiles = [this] { profiles_.load(); },
          .showMainWindow =
              [this] {
                  platform_.windows->show(platform::WindowLabel::Main);
                  platform_.windows->focus(platform::WindowLabel::Main);
              },
          .log = channelLog,
          .purgeDegenerate = [this] { practice::purgeDegenerateMaterials(store_, channelLog); }}),
      cardRepair_(store_, profiles_, chat_),
      dataExport_({store_.path(), platform.files,
                   [this](const std::string& key) { return translator_.text(key); },
                   [this](const nlohmann::json& s) { bus_.emit("state:export", s); }}),
      popup_(bus_), notices_(platform.notifications, platform.popup, popup_, bus_),
      apiKeys_(platform.keyStore), runner_(modelClient_, channelLog), jsonModeMemory_(store_, channelLog),
      providers_(
          [this] {
              // The settings are gathered afresh on each call, so a change applies to the next
              // request. Each one is loaded by itself: a setting that fails to load keeps the
              // default of its ProviderSettings field and does not disturb the others.
              ai::ProviderSettings s;
              if (auto v = settings_.load(app::setting::preferOwnKey))
                  s.preferOwnKey = v.value();
              if (auto v = settings_.load(app::setting::provider))
                  s.provider = v.value();
              if (auto v = settings_.load(app::setting::model))
                  s.model = v.value();
              if (auto v = settings_.load(app::setting::localBaseUrl))
                  s.localBaseUrl = v.value();
              if (auto v = settings_.load(app::setting::localModel))
                  s.localModel = v.value();
              if (auto v = settings_.load(app::setting::localTimeoutSeconds))
                  s.localTimeoutSeconds = v.value();
              return s;
          },
          apiKeys_, &account_.session(), [] { return buildConfig().endpoints.openRouterBaseUrl; },
          [] { return buildConfig().endpoints.proxyBaseUrl; }, channelLog),
      localActivity_([this](std::optional<int> seconds) {
          // An empty value means that no local model call is running: it clears the working text
          // and gives Escape back. A run that reports 0, 1, 2 with a flow's request open takes
          // Escape once, at 0, and marks the activity in the popup from 1 on, while the tray shows
          // the text from 0.
          const auto working =
              seconds ? std::optional(translator_.text("localModel.working", {{"seconds", *seconds}}))
                      : std::nullopt;
          tray_.setActivity(working);
          // The pointer stays null until attachPopup() is called, and activity can be reported
          // before that.
          if (nativePopup_)
              nativePopup_->setLocalActivity(working, seconds && *seconds >= 1 && flow_.hasRequest());
          // A hotkey flow waiting for the slow model can be stopped with Escape.
          if (!seconds)
              hotkeys_.releaseEscapeToStop();
          else if (*seconds == 0 && flow_.hasRequest())
              hotkeys_.grabEscapeToStop([this] { flow_.stop(); });
      }),
      credits_(
          &account_.session(), [] { return buildConfig().endpoints.proxyBaseUrl; },
          [this](const std::string& url) {
              // Where the platform has no opener the link is dropped quietly, and the result of
              // opening it is ignored as well.
              if (platform_.opener)
                  (void)platform_.opener->openUrl(url);
          },
          channelLog),
      journal_(store_),
      practice_(practiceSessionDeps(), practiceBulkAddDeps(),
                [this](const nlohmann::json& snapshot) { bus_.emit(practice::kStateEvent, snapshot); }),
      steps_(hotkey::StepsDeps{.platform = platform_,
                               .tray = tray_,
                               .settings = settings_,
                               .translator = translator_,
                               .bus = bus_,
                               .profiles = profiles_,
                               .providers = providers_,
                               .log = channelLog}),
      pipeline_(correction::PipelineDeps{.steps = steps_,
                                         .platform = platform_,
                                         .keepAlive = keepAlive_,
                                         .settings = settings_,
                                         .translator = translator_,
                                         .bus = bus_,
                                         .store = store_,
                                         .model = modelAccess(),
                                         .practice = practice_.guard(),
                                         .popup = popup_,
                                         .flow = flow_,
                                         .log = channelLog}),
      lookup_(ask::LookupDeps{.steps = steps_,
                              .flow = flow_,
                              .chat = chat_,
                              .profiles = profiles_,
                              .store = store_,
                              .model = modelAccess(),
                              .keepAlive = keepAlive_,
                              .practice = practice_.guard(),
                              .popup = popup_,
                              .translator = translator_,
                              .bus = bus_,
                              .panel = platform_.popup,
                              .windows = platform_.windows,
                              .log = channelLog}),
      ask_(ask::AskDeps{.chat = chat_,
                        .profiles = profiles_,
                        .store = store_,
                        .settings = settings_,
                        .translator = translator_,
                        .bus = bus_,
                        .model = modelAccess(),
                        .log = channelLog}),
      hotkeys_(*platform.shortcuts, settings_, translator_, bus_, platform.popup,
               hotkey::Hotkeys::Actions{.correct = [this] { startHotkeyAction("correct"); },
                                        .lookup = [this] { startHotkeyAction("lookup"); },
                                        .pressed = [this] { preloadPopup(); }}),
      process_(app::restartArguments(QCoreApplication::arguments()), [] { QCoreApplication::quit(); }),
      installDir_(updates::installationOf(QCoreApplication::applicationDirPath().toStdString())),
      updater_([] {
          const auto& c = buildConfig();
          return updates::UpdaterConfig{c.endpoints.updateManifestUrl, c.endpoints.updatePublicKey, c.version,
                                        updates::currentPlatformKey()};
      }),
      updates_(updates::UpdateStoreDeps{
          .updater = updater_,
          .settings = settings_,
          .process = process_,
          .runningVersion = buildConfig().version,
          .installDir = installDir_,
          .publish = [this](const nlohmann::json& s) { bus_.emit("state:updates", s); },
          .packageManaged = updates::packageManaged(QCoreApplication::applicationDirPath().toStdString())}),
      reports_(
          report::ReportDeps{.readLogs = [this]() -> std::optional<std::string> {
                                 // Logs that cannot be read become an empty optional instead of an
                                 // error, so a report can still be put together without them.
                                 auto logs = app::readLogs(paths_.logs.toStdString());
                                 return logs ? std::optional(logs.value()) : std::nullopt;
                             },
                             .proxyBaseUrl = [] { return buildConfig().endpoints.proxyBaseUrl; },
                             .appVersion = [] { return std::optional(buildConfig().version); },
                             .os = [this] { return std::optional(platform_.os.platform); },
                             .osVersion = [this] { return std::optional(platform_.os.version); },
                             .deviceModel = [this] { return std::optional(platform_.os.arch); },
                             .activeModel =
                                 [this] {
                                     // This is the model as stored in the settings. It can differ
                                     // from what modelSetting() gives, since that one passes the
                                     // stored value through effectiveModel().
                                     auto model = settings_.load(app::setting::model);
                                     return model ? std::optional(model.value()) : std::nullopt;
                                 },
                             .locale = [this] { return interfaceLanguage_.current(); },
                             .publish = [this](const nlohmann::json& s) { bus_.emit("state:report", s); }}) {
    // Set first in the body, so that whatever the steps below cause the store to log already
    // reaches the log facility.
    store_.setLogSink(channelLog);
    // The runner only tells whether a local call is running; localActivity_ turns that into the
    // optional seconds its own callback works with. They are joined here, in the body, because
    // both have to exist first.
    runner_.onLocalActivity([this](bool running) { localActivity_.update(running); });
    runner_.keepJsonModeIn(&jsonModeMemory_);
    if (platform_.shortcuts)
        popup_.setEscapeCloses(platform_.shortcuts->grabsKeys());
    app::registerNativeCommands(registry_, app::NativeCommandDeps{.platform = platform_,
                                                                  .tray = tray_,
                                                                  .keepAlive = keepAlive_,
                                                                  .bus = bus_,
                                                                  .logDir = paths_.logs.toStdString()});
    registerAppCommands();
    registerProfileCommands();
    // credits_ is built from the account's session, so the link back from the account can only be
    // made once both exist. It is made before start(), as are the account's commands, so the
    // session read finds them in place.
    account_.attachCredits(&credits_);
    account_.registerCommands(registry_);
    // The session is read as soon as the core exists: the main window waits for it before it shows anything.
    account_.start();
    // The user is looked up each time the email is asked for, so a sign-in or sign-out after this
    // point is respected. With nobody signed in the result is empty.
    reports_.setAccount(&account_.session(), [this]() -> std::optional<std::string> {
        const auto& user = account_.auth().snapshot().user;
        return user ? std::optional(user->email) : std::nullopt;
    });
    ai::registerLocalServerCommands(
        registry_,
        ai::LocalServerCommandDeps{
            .client = modelClient_,
            .runner = runner_,
            .readKey = [this] { return apiKeys_.getLocalServerKey(); },
            .saveKey = [this](std::string key) { return apiKeys_.saveLocalServerKey(std::move(key)); },
            .timeoutMs =
                [this] {
                    auto seconds = settings_.load(app::setting::localTimeoutSeconds);
                    // The setting is in seconds and the client wants milliseconds: 90 becomes
                    // 90000. If the setting cannot be loaded, the default number of seconds is
                    // converted in the same way.
                    return (seconds ? seconds.value() : app::kDefaultLocalTimeoutSeconds) * 1000;
                },
            .text = [this](const ai::TextRef& ref) { return translator_.text(ref.key, ref.args); }});
    // The data folder given here is the config path, because lumetra.db is created there; settings
    // and local storage live under paths.data instead.
    registerHealthCommands(registry_, HealthDeps{.store = store_,
                                                 .profiles = profiles_,
                                                 .settings = settings_,
                                                 .bus = bus_,
                                                 .opener = platform_.opener,
                                                 .dataFolder = paths_.config.toStdString()});
    hotkey::registerPopupCommands(registry_, popup_);
    hotkey::registerHotkeyCommands(registry_, hotkeys_);
    ask::registerLookupCommands(registry_, lookup_);
    ask::registerAskCommands(registry_, ask_);
    // "Discuss in chat" from the popup's look-up card.
    listen("lookup-discuss", [this](const nlohmann::json& payload) { lookup_.discuss(payload); });
    history::registerHistoryCommands(registry_, store_, profiles_, cardRepair_);
    history::registerProgressCommands(registry_, store_, profiles_);
    history::registerExportCommands(registry_, dataExport_);
    practice::registerPracticeStatsCommands(registry_, store_, profiles_);
    practice::registerWordListImportCommands(
        registry_, {.bulkAdd = practice_.bulkAdd(),
                    .files = platform_.files,
                    .text = [this](const std::string& key) { return translator_.text(key); }});
    // The last argument runs when practice is opened and hands the moment to the account's sync,
    // so the practice code needs no knowledge of accounts.
    practice::registerPracticeCommands(registry_, practice_,
                                       [this] { return account_.sync().onPracticeOpened(); });
    updates::registerUpdateCommands(registry_, updates_);
    report::registerReportCommands(registry_, reports_);
    // A navigation may be asked for while the main window has no page to receive it (right after start, or
    // once its page was released): the page takes the latest one when it starts.
    listen("navigate", [this](const nlohmann::json& payload) { pendingNavigation_ = payload; });
    // `lumetra action correct|lookup` from a second launch.
    listen("hotkey-action", [this](const nlohmann::json& action) {
        // Any other kind of payload is ignored, since get<std::string>() would throw on it.
        if (action.is_string())
            startHotkeyAction(action.get<std::string>());
    });
    // Runs before the callbacks below are added, so they hear only of later changes. That is why
    // start() fills in the tray labels itself.
    interfaceLanguage_.initialise();
    interfaceLanguage_.onApplied([this](const std::string&) { syncTrayLabels(); });
    interfaceLanguage_.onApplied([this](const std::string&) { practice_.explanationLanguageChanged(); });
    // A change made in any window reaches every window and the core.
    listen("interface-language-changed", [this](const nlohmann::json& code) {
        // The core announces its own language changes on this same event, so they come back to
        // this listener. Comparing with the current code drops such an echo; without it a change
        // could be applied and announced over and over.
        if (code.is_string() && code.get<std::string>() != interfaceLanguage_.current())
            interfaceLanguage_.applyReceived(code.get<std::string>());
    });
}

// The abort comes first, while all members are still alive, so that the suspended repairs
// coroutine leaves through AbortError and does not touch them afterwards. The listeners capture
// this, and the bus comes from outside the core, so one left behind could be called on a destroyed
// object.
AppCore::~AppCore() {
    repairs_.abort();
    for (int id : listeners_)
        bus_.unlisten(id);
}

// Remembers the listener's id for the destructor. A callback that captures this should be
// registered through here and not directly on the bus, or it is not removed with the core.
void AppCore::listen(const std::string& event, ipc::EventBus::Listener listener) {
    listeners_.push_back(bus_.listen(event, std::move(listener)));
}

void AppCore::preloadPopup() {
    // The panel's native window is made as soon as a hotkey goes down, so the show only maps it.
    if (platform_.popup)
        platform_.popup->prepare();
}

// Only the panel's address is kept, so the panel must stay alive as long as local activity can be
// reported to it. The actions given to it capture this in turn, so it must not call them once the
// core is gone.
void AppCore::attachPopup(popup::NativePopup& popup) {
    nativePopup_ = &popup;
    popup::CardActions actions;
    actions.copy = [this](const std::string& text) {
        // The result lets the card tell whether there was a clipboard to write to; false leaves
        // everything as it was.
        if (!platform_.clipboard)
            return false;
        platform_.clipboard->writeText(text);
        return true;
    };
    actions.markSuggestion = [this](std::int64_t correctionId, std::size_t index) {
        // A failure here ends in the log, so a click on the card cannot throw into the panel's own
        // code. The suggestion just stays unmarked.
        try {
            hotkey::markShownSuggestion(popup_, store_, correctionId, std::int64_t(index));
        } catch (const std::exception& error) {
            Logger("popup").warn(std::string("suggestion not marked: ") + error.what());
        }
    };
    actions.saveCandidate = [this](const std::string& lookupId, std::size_t index) {
        lookup_.saveCandidate(lookupId, std::int64_t(index));
    };
    actions.discuss = [this](const nlohmann::json& payload) { lookup_.discuss(payload); };
    // The theme is read once, at attach time, and a failed read counts as no stored theme. Later
    // changes are announced on the bus as "local-storage-changed".
    auto theme = localStorage_.getItem(app::kThemeKey);
    popup.attach(translator_, std::move(actions), theme ? theme.value() : std::nullopt);
}

// The action is taken by value because the coroutine outlives the call that started it. Both ways
// in, the hotkeys and the "hotkey-action" event, arrive here through startHotkeyAction().
QCoro::Task<void> AppCore::runHotkeyAction(std::string action) {
    // Again for a flow started without the keys (a second launch's action); a page that exists stays.
    preloadPopup();
    // Id and profile are read together before the first suspension and passed down, so a flow
    // stays with the profile it began with even if the user switches while the model is working.
    const auto id = profiles_.id();
    const auto profile = profiles_.llmProfile();
    // Having no profile is normal before one is added, so it is only logged. When the reason is a
    // database that cannot be opened, the keys would seem dead without an explanation, so the user
    // gets a notice.
    if (!id || !profile) {
        Logger("hotkey").info("no active profile, hotkey ignored");
        if (store_.health().problem() == store::DatabaseHealth::Problem::Unavailable)
            steps_.notifyUser(translator_.text("database.unavailableNotice"));
        co_return;
    }
    // Only the exact name "lookup" leads to the look-up; every other string runs the correction.
    if (action == "lookup")
        co_await lookup_.lookupSelection(*id, *profile);
    else
        co_await pipeline_.correctSelection(*id, *profile);
}

// Lets plain callbacks start the coroutine without waiting for it. The label names the task, for
// example "hotkey lookup".
void AppCore::startHotkeyAction(const std::string& action) {
    // The flow runs on the event loop and ends on its own.
    detach(runHotkeyAction(action), "hotkey " + action);
}

// Always sends the complete set of texts, once from start() and again after each applied interface
// language. A label added to the tray has to be filled in here too, or it will not follow the
// language.
void AppCore::syncTrayLabels() {
    app::TrayLabels labels;
    labels.chat = translator_.text("nav.chat");
    labels.practice = translator_.text("nav.practice");
    labels.history = translator_.text("nav.history");
    labels.settings = translator_.text("nav.settings");
    labels.quit = translator_.text("common.quit");
    labels.statusReady = translator_.text("tray.statusReady");
    labels.statusProcessing = translator_.text("tray.statusProcessing");
    labels.statusDone = translator_.text("tray.statusDone");
    labels.statusError = translator_.text("tray.statusError");
    labels.showLogs = translator_.text("tray.showLogs");
    (void)tray_.setLabels(labels); // errors are ignored: the tray keeps its previous texts
}

// The order matters: the tray is ready before notices are sent, profiles are loaded before the
// hotkeys go live so that the first press finds one, and the background tasks come last. A failed
// profile load does not end the sequence.
void AppCore::start() {
    // Running means this version started: the watcher of an update's first start keeps it.
    updates::reportStarted(installDir_);
    tray_.initialize();
    syncTrayLabels();
    // The notice is about a version that was rolled back, so the running version is the one the
    // user returned to. If 2.1 failed and 2.0 is running, the text gets 2.1 as "version" and 2.0
    // as "previous".
    if (const auto failed = updates_.takeRollbackNotice())
        steps_.notifyUser(translator_.text("update.errors.cannotStart",
                                           {{"version", *failed}, {"previous", buildConfig().version}}));
    reportInvalidSettings(settings_);
    // The database is opened and migrated by this first use; a failure is logged and retried by later calls.
    try {
        profiles_.load();
        // Offers the active profile's explanation language as a starting interface language. The
        // outcome is ignored, since the application can go on with the language it already has.
        if (auto current = profiles_.current())
            (void)interfaceLanguage_.seed(current->explanationLang);
    } catch (const std::exception& e) {
        // Loading is not retried here, but start-up carries on: hotkeys are still registered and
        // the update check still runs, and a hotkey pressed without a profile is handled in
        // runHotkeyAction().
        Logger("profile").error(std::string("failed to load profiles: ") + e.what());
        // A database that cannot be opened needs the user: the main window's screen says why and what to do.
        if (store_.health().problem() == store::DatabaseHealth::Problem::Unavailable && platform_.windows) {
            platform_.windows->show(platform::WindowLabel::Main);
            platform_.windows->focus(platform::WindowLabel::Main);
        }
    }
    hotkeys_.start();
    // Kept in a named object because the loop below iterates over a part of it. It is const, and
    // operator[] on a const JSON object needs the key to exist, so state() has to supply
    // "inactive" and an entry for each kind listed there.
    const nlohmann::json hotkeyState = hotkeys_.state();
    // Each inactive hotkey gets a notice of its own. The kind is the key inside "inactive" and
    // also the top-level key under which that hotkey's value is found.
    for (const auto& [kind, why] : hotkeyState["inactive"].items())
        steps_.notifyUser(translator_.text("faults.hotkeyInactiveNotice", {{"hotkey", hotkeyState[kind]}}));
    // The launch check belongs to the core, so it does not wait for the main window to be opened; the store
    // keeps its own state.
    detach(updates_.check(true), "launch update check");
    // It ends by itself, or through repairs_ when the core goes first.
    detach(runStartupRepairs(repairs_.signal()), "start-up repairs");
}

// Does the slow start-up work in small pieces on the event loop. Each sleepFor(0, stop) lets
// waiting events run and is also where an abort surfaces as AbortError, so the core is not touched
// after a stop. Any new long step needs such a pause before it.
QCoro::Task<void> AppCore::runStartupRepairs(AbortSignalPtr stop) {
    // A few milliseconds per slice at most, each after the event loop had its turn.
    constexpr int kSliceRows = 100;
    int total = 0;
    try {
        // The language identifier's fingerprints, so the first correction does not read them.
        co_await sleepFor(0, stop);
        text::LanguageIdentifier::installed();
        // A full slice means there may be more rows, and a short one ends the loop; filled starts
        // at the slice size just to enter it. For 250 rows the slices are 100, 100 and 50. For 200
        // they are 100, 100 and 0, as the end only shows in a slice that is not full.
        for (int filled = kSliceRows; filled == kSliceRows;) {
            co_await sleepFor(0, stop);
            filled = store::backfillPatternKeysSlice(store_, kSliceRows);
            total += filled;
        }
        // Reached only when the backfill ran to its end, so the total covers the whole run and not
        // a part of it.
        store::logPatternKeysBackfilled(store_, total);
        co_await sleepFor(0, stop);
        practice_.startupRepairs();
    } catch (const AbortError&) {
        co_return; // the core is going away: nothing of it may be touched
    } catch (const std::exception& e) {
        // Any other error ends the remaining steps too, so a failure in the backfill also skips
        // the practice repairs for this run. The rest of the application goes on.
        Logger("db").warn(std::string("start-up repairs stopped: ") + e.what());
    }
}

// Gives the id of the model practice will really use: the stored setting, or the default when it
// cannot be loaded, passed through the provider's effectiveModel(). It is worked out on each call,
// so a change of settings counts at once.
std::string AppCore::modelSetting() {
    auto model = settings_.load(app::setting::model);
    return providers_.effectiveModel(model ? model.value() : std::string(app::kDefaultModel));
}

// Called from the constructor's initialiser list, while the core is only partly built. The lambdas
// are harmless there because they run later, but modelAccess() is called right away, so whatever
// it uses has to be declared before practice_.
practice::SessionDeps AppCore::practiceSessionDeps() {
    return practice::SessionDeps{
        .store = store_,
        .activeProfileId = [this] { return profiles_.id(); },
        .llmProfile = [this] { return profiles_.llmProfile(); },
        .profileExists =
            [this](int64_t id) {
                // Searches the profiles as currently loaded; with an empty list every id counts as
                // missing.
                for (const auto& p : profiles_.profiles())
                    if (p.id == id)
                        return true;
                return false;
            },
        .switchProfile = [this](int64_t id) { profiles_.switchProfile(id); },
        .model = modelAccess(),
        .modelId = [this] { return modelSetting(); },
        .text = [this](const ai::TextRef& ref) { return translator_.text(ref.key, ref.args); },
        .emit = [this](const std::string& event,
                       const nlohmann::json& payload) { bus_.emit(event, payload); },
        .log = channelLog};
}

// Takes the same live callbacks as the session but none for checking or switching profiles: bulk
// adding works with whichever profile is active. It is also called during construction, so the
// same care with declaration order applies.
practice::BulkAddDeps AppCore::practiceBulkAddDeps() {
    return practice::BulkAddDeps{
        .store = store_,
        .activeProfileId = [this] { return profiles_.id(); },
        .llmProfile = [this] { return profiles_.llmProfile(); },
        .model = modelAccess(),
        .modelId = [this] { return modelSetting(); },
        .text = [this](const ai::TextRef& ref) { return translator_.text(ref.key, ref.args); },
        .emit = [this](const std::string& event,
                       const nlohmann::json& payload) { bus_.emit(event, payload); },
        .log = channelLog};
}

// Every window may read the profile state, but the commands that change it are kept to the main
// window. Switching, editing and removing return null, because the new state travels to the
// windows as the "state:profiles" event.
void AppCore::registerProfileCommands() {
    registry_.addSync("profiles.getState", ipc::kAllWindows,
                      [this](const Args&) -> Json { return profiles_.snapshot(); });
    registry_.addSync("profiles.switchProfile", ipc::kMainOnly, [this](const Args& a) -> Json {
        profiles_.switchProfile(a.get<int64_t>("id"));
        return nullptr;
    });
    registry_.addSync("profiles.addProfile", ipc::kMainOnly, [this](const Args& a) -> Json {
        // Unlike the other changes, this one passes the store's result back to the caller.
        return profiles_.addProfile(a.get<std::string>("langCode"), a.get<std::string>("level"));
    });
    registry_.addSync("profiles.editProfile", ipc::kMainOnly, [this](const Args& a) -> Json {
        profiles_.editProfile(a.get<int64_t>("id"), a.get<std::string>("level"));
        return nullptr;
    });
    registry_.addSync("profiles.removeProfile", ipc::kMainOnly, [this](const Args& a) -> Json {
        profiles_.removeProfile(a.get<int64_t>("id"));
        return nullptr;
    });
    // A profile chosen in the tray menu: during a practice session the main window comes to the front,
    // where the guard asks before the session is finished.
    listen("tray-switch-profile", [this](const nlohmann::json& id) {
        // The payload comes over the bus as plain JSON, so anything but an integer is dropped
        // before it is used as an id.
        if (!id.is_number_integer())
            return;
        try {
            // The window is raised before the request is made, so the guard's question appears
            // where the user can see it. With no session running there is nothing to ask and the
            // window stays as it is.
            if (practice_.guard().hasActivePractice() && platform_.windows) {
                platform_.windows->show(platform::WindowLabel::Main);
                platform_.windows->focus(platform::WindowLabel::Main);
            }
            // Goes through the guard and not straight to profiles_.switchProfile(), which would
            // change the profile under a running session without asking.
            practice_.guard().request(id.get<int64_t>());
        } catch (const std::exception& e) {
            // A tray click has no caller waiting for an answer, unlike a command, so the error is
            // logged here and goes no further.
            Logger("profile").warn(std::string("tray profile switch failed: ") + e.what());
        }
    });
}

void AppCore::registerAppCommands() {
    registry_.addSync("i18n.getState", ipc::kAllWindows, [this](const Args&) -> Json {
        return Json{{"language", interfaceLanguage_.current()}};
    });
    registry_.add("i18n.setLanguage", ipc::kMainOnly, [this](const Args& a) -> QCoro::Task<Json> {
        // orThrow() turns an error result into an exception, which is how the commands in this
        // function report failure; a plain return means success.
        co_return orThrow(interfaceLanguage_.set(a.get<std::string>("code")));
    });
    // The latest navigation asked for, once (null when there is none).
    registry_.addSync("app.takeNavigation", ipc::kMainOnly,
                      [this](const Args&) -> Json { return std::exchange(pendingNavigation_, nullptr); });
    registry_.addSync("app.info", ipc::kAllWindows, [this](const Args&) -> Json {
        return Json{{"name", buildConfig().productName}, {"version", buildConfig().version},
                    {"platform", platform_.os.platform}, {"osVersion", platform_.os.version},
                    {"arch", platform_.os.arch},         {"locale", platform_.os.locale}};
    });
    // Settings and web storage are shared by every window; each write is on disk before it returns.
    registry_.addSync("settings.get", ipc::kAllWindows, [this](const Args& a) -> Json {
        return orThrow(settings_.get(a.get<std::string>("key")));
    });
    registry_.addSync("settings.set", ipc::kMainOnly, [this](const Args& a) -> Json {
        // The value is taken from the raw arguments because a setting can be any JSON type, not
        // just a string. When the caller leaves it out, null is passed on.
        orThrow(settings_.set(a.get<std::string>("key"), a.raw().value("value", Json())));
        return nullptr;
    });
    registry_.addSync("localStorage.getItem", ipc::kAllWindows, [this](const Args& a) -> Json {
        // A key that is not stored gives null, which differs from a stored empty string; a read
        // that fails throws instead.
        auto value = orThrow(localStorage_.getItem(a.get<std::string>("key")));
        return value ? Json(*value) : Json();
    });
    // Every window hears of a stored key's change (the theme, for one, is followed by all of them).
    registry_.addSync("localStorage.setItem", ipc::kMainOnly, [this](const Args& a) -> Json {
        const auto key = a.get<std::string>("key");
        const auto value = a.get<std::string>("value");
        // The write comes before the event, so a failed one throws and no window is told of a
        // value that was not saved.
        orThrow(localStorage_.setItem(key, value));
        bus_.emit("local-storage-changed", Json{{"key", key}, {"value", value}});
        return nullptr;
    });
    registry_.addSync("localStorage.removeItem", ipc::kMainOnly, [this](const Args& a) -> Json {
        const auto key = a.get<std::string>("key");
        orThrow(localStorage_.removeItem(key));
        // A null value marks the removal, so listeners can tell it from a key that was set to an
        // empty string.
        bus_.emit("local-storage-changed", Json{{"key", key}, {"value", nullptr}});
        return nullptr;
    });
}

} // namespace lumetra::shell
