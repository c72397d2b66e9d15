#pragma once
// The core of a running Lumetra: the command registry and event bus with every service behind them.
// The desktop shell and serve mode build the same core on different platforms.
#include "core/account/account_service.hpp"
#include "core/ai/credits.hpp"
#include "core/ai/model_client.hpp"
#include "core/ai/providers.hpp"
#include "core/ai/providers_local.hpp"
#include "core/ai/runner.hpp"
#include "core/ai/store_journal.hpp"
#include "core/ai/store_local_json_mode.hpp"
#include "core/app/i18n.hpp"
#include "core/app/interface_language.hpp"
#include "core/app/keepalive.hpp"
#include "core/app/local_storage.hpp"
#include "core/app/problem_report/report_store.hpp"
#include "core/app/process.hpp"
#include "core/app/settings_store.hpp"
#include "core/app/tray_controller.hpp"
#include "core/app/updates/update_store.hpp"
#include "core/ask/ask_controller.hpp"
#include "core/ask/chat_store.hpp"
#include "core/ask/lookup.hpp"
#include "core/base/abort.hpp"
#include "core/correction/notice_popup.hpp"
#include "core/correction/pipeline.hpp"
#include "core/history/export.hpp"
#include "core/history/history.hpp"
#include "core/history/progress.hpp"
#include "core/hotkey/flow_state.hpp"
#include "core/hotkey/flow_steps.hpp"
#include "core/hotkey/hotkeys.hpp"
#include "core/hotkey/popup_state.hpp"
#include "core/ipc/event_bus.hpp"
#include "core/ipc/registry.hpp"
#include "core/platform/platform.hpp"
#include "core/practice/practice_service.hpp"
#include "core/practice/stats.hpp"
#include "core/practice/word_list_import.hpp"
#include "core/store/profiles_store.hpp"
#include "core/store/store.hpp"
#include "shell/common/paths.hpp"
#include "shell/popup/native_popup.hpp"

namespace lumetra::shell {

// The registry and bus exist before the windows and the core, which both use them.
struct Channels {
    ipc::CommandRegistry registry;
    ipc::EventBus bus;
};

// The user's own API key and the local server's key, read from the platform key store.
class KeyStoreApiKeys : public ai::ApiKeyStore {
public:
    explicit KeyStoreApiKeys(platform::KeyStore* store) : store_(store) {}
    QCoro::Task<std::optional<std::string>> getApiKey() override;
    QCoro::Task<std::optional<std::string>> getLocalServerKey() override;
    QCoro::Task<void> saveLocalServerKey(std::string key);

private:
    platform::KeyStore* store_;
};

class AppCore {
public:
    AppCore(const Paths& paths, platform::Platform platform, Channels& channels);
    // The tray's start-up state and its texts in the interface language.
    void start();
    ~AppCore();
    AppCore(const AppCore&) = delete;
    AppCore& operator=(const AppCore&) = delete;

    // Makes the popup's panel ready (a hotkey went down).
    void preloadPopup();
    // The popup the core draws: its texts, what its buttons do, the theme; it is told of local model calls.
    void attachPopup(popup::NativePopup& popup);
    // Runs a hotkey flow ("correct" or "lookup") to its end, as the hotkey's release does.
    QCoro::Task<void> runHotkeyAction(std::string action);

    ipc::CommandRegistry& registry() { return registry_; }
    ipc::EventBus& bus() { return bus_; }
    app::TrayController& tray() { return tray_; }
    app::SettingsStore& settings() { return settings_; }
    store::Store& store() { return store_; }
    store::ProfilesStore& profiles() { return profiles_; }
    app::Translator& translator() { return translator_; }
    app::InterfaceLanguage& interfaceLanguage() { return interfaceLanguage_; }
    const Paths& paths() const { return paths_; }
    const platform::Platform& platform() const { return platform_; }
    hotkey::PopupState& popupState() { return popup_; }
    correction::CorrectionPipeline& pipeline() { return pipeline_; }
    hotkey::Hotkeys& hotkeys() { return hotkeys_; }
    account::AccountService& account() { return account_; }
    practice::PracticeService& practice() { return practice_; }
    updates::UpdateStore& updates() { return updates_; }
    report::ReportStore& problemReports() { return reports_; }

private:
    void registerAppCommands();
    void registerProfileCommands();
    // The tray's texts follow the interface language.
    void syncTrayLabels();
    void listen(const std::string& event, ipc::EventBus::Listener listener);
    // Starts a hotkey flow without waiting for it (the hotkey's release, `lumetra action`).
    void startHotkeyAction(const std::string& action);
    // The work of every start that can wait for the tray: the language identifier's first load, and the
    // local-store repairs in short slices, so neither the start nor the event loop waits for a scan of the
    // whole history. Ends early when stop fires.
    QCoro::Task<void> runStartupRepairs(AbortSignalPtr stop);
    std::string modelSetting();
    // The runner, the routes, the balance and the journal every model-calling flow is given.
    ai::ModelAccess modelAccess() {
        return {.runner = runner_, .providers = providers_, .credits = &credits_, .journal = &journal_};
    }
    practice::SessionDeps practiceSessionDeps();
    practice::BulkAddDeps practiceBulkAddDeps();

    Paths paths_;
    platform::Platform platform_;
    ipc::CommandRegistry& registry_;
    ipc::EventBus& bus_;
    app::TrayController tray_;
    app::KeepAlive keepAlive_;
    app::SettingsStore settings_;
    app::LocalStorage localStorage_;
    app::Translator translator_;
    app::InterfaceLanguage interfaceLanguage_;
    store::Store store_;
    ask::ChatStore chat_;
    store::ProfilesStore profiles_;
    account::AccountService account_;
    history::CardRepair cardRepair_;
    history::DataExport dataExport_;
    hotkey::PopupState popup_;
    correction::NoticePopup notices_;
    KeyStoreApiKeys apiKeys_;
    ai::ModelClient modelClient_;
    ai::TaskRunner runner_;
    ai::StoreJsonModeMemory jsonModeMemory_;
    ai::ProviderResolver providers_;
    ai::LocalActivityTicker localActivity_;
    ai::CreditStore credits_;
    ai::StoreRequestJournal journal_;
    practice::PracticeService practice_;
    hotkey::FlowState flow_;
    hotkey::FlowSteps steps_;
    correction::CorrectionPipeline pipeline_;
    ask::LookupFlow lookup_;
    popup::NativePopup* nativePopup_ = nullptr;
    ask::AskController ask_;
    hotkey::Hotkeys hotkeys_;
    app::SystemProcess process_;
    std::string installDir_; // empty when this copy cannot replace itself
    updates::Updater updater_;
    updates::UpdateStore updates_;
    report::ReportStore reports_;
    std::vector<int> listeners_;       // removed with the core: the bus outlives it
    nlohmann::json pendingNavigation_; // for a main page that did not exist when it was asked for
    AbortController repairs_;          // stops the start-up repairs with the core
};

} // namespace lumetra::shell
