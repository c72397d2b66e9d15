#include "shell/serve_test_commands.hpp"

#include "core/store/corrections_repository.hpp"
#include "core/store/saved_words.hpp"

namespace lumetra::shell {

using ipc::Args;
using ipc::Json;

namespace {
// A signed-in account as far as problem reports need one: serve mode has no sign-in of its own.
class TestSession : public ai::AccountSession {
public:
    std::string token;
    std::optional<std::string> email;
    bool signedIn() const override { return true; }
    std::optional<std::string> userId() const override { return "serve-test-user"; }
    QCoro::Task<std::optional<std::string>> accessToken() override {
        // A copy: QCoro moves from an lvalue handed to co_return, which would empty the member.
        co_return std::optional<std::string>(token);
    }
};
} // namespace

void registerServeTestCommands(AppCore& core, platform::fake::FakePlatform& fake) {
    auto& registry = core.registry();
    // The file the next save or open dialog answers with; null: the user cancels it.
    registry.addSync("test.chooseFile", ipc::kMainOnly, [&fake](const Args& a) -> Json {
        fake.files.answerWith(a.getNullable<std::string>("path"));
        return nullptr;
    });
    // What the fake keyboard's copy puts on the fake clipboard; null: nothing is selected.
    registry.addSync("test.setSelection", ipc::kMainOnly, [&fake](const Args& a) -> Json {
        fake.keyboard.setSelection(a.getNullable<std::string>("text"));
        return nullptr;
    });
    registry.addSync("test.pasted", ipc::kMainOnly,
                     [&fake](const Args&) -> Json { return fake.keyboard.pasted(); });
    registry.addSync("test.notifications", ipc::kMainOnly, [&fake](const Args&) -> Json {
        Json out = Json::array();
        for (const auto& n : fake.notifications.posted())
            out.push_back({{"title", n.title}, {"body", n.body}});
        return out;
    });
    // A choice in the tray's menu, as the user makes it (from any window: the main page may not exist).
    registry.addSync("test.trayChoice", ipc::kAllWindows,
                     [&fake](const Args& a) -> Json { return fake.tray.choose(a.get<std::string>("id")); });
    registry.addSync("test.shortcuts", ipc::kMainOnly,
                     [&fake](const Args&) -> Json { return fake.shortcuts.registered(); });
    registry.addSync("test.showCorrection", ipc::kMainOnly, [&core](const Args& a) -> Json {
        const auto payload = a.get<Json>("payload");
        if (!payload.is_object())
            throw ipc::CommandError(ipc::argumentErrorText("test.showCorrection", "payload", "an object"));
        core.popupState().showCorrection(payload);
        return nullptr;
    });
    // A notice as the flows send one, on a desktop with or without a notification service.
    registry.addSync("test.notify", ipc::kMainOnly, [&fake](const Args& a) -> Json {
        fake.notifications.available = a.get<bool>("available");
        fake.notifications.notify(a.get<std::string>("title"), a.get<std::string>("body"));
        return nullptr;
    });
    // A desktop whose compositor binds the keys: Escape does not close the popup there.
    registry.addSync("test.setEscapeCloses", ipc::kMainOnly, [&core](const Args& a) -> Json {
        core.popupState().setEscapeCloses(a.get<bool>("closes"));
        return nullptr;
    });
    // Rows as the correction flow and the save paths store them, for the active profile.
    registry.addSync("test.saveCorrection", ipc::kMainOnly, [&core](const Args& a) -> Json {
        const auto id = core.profiles().id();
        if (!id)
            throw ipc::CommandError("no active profile");
        return store::saveCorrection(core.store(), a.get<std::string>("original"),
                                     a.get<Json>("result").get<text::CorrectionResult>(), *id);
    });
    registry.addSync("test.saveGap", ipc::kMainOnly, [&core](const Args& a) -> Json {
        const auto id = core.profiles().id();
        const auto profile = core.profiles().llmProfile();
        if (!id || !profile)
            throw ipc::CommandError("no active profile");
        const auto query = a.get<std::string>("queryText");
        const auto translation = a.getOptional<std::string>("translation").value_or("");
        if (a.get<std::string>("kind") == "chatSource")
            return store::saveChatSource(core.store(), {query, translation}, *id, profile->langCode,
                                         profile->explanationLang, "test:" + query);
        store::GapDetails details;
        details.translation = translation;
        if (auto variants = a.getOptional<Json>("variants"))
            details.variants = *variants;
        details.notes = a.getOptional<std::string>("notes");
        return store::saveVocabularyGap(core.store(), query, profile->langCode, details, *id,
                                        profile->langCode);
    });
    // Every URL handed to the system opener, in order.
    registry.addSync("test.opened", ipc::kMainOnly,
                     [&fake](const Args&) -> Json { return fake.opener.opened(); });
    // token null: signed out again.
    registry.addSync("test.setAccount", ipc::kMainOnly, [&core](const Args& a) -> Json {
        static TestSession session;
        const auto token = a.getNullable<std::string>("token");
        if (!token) {
            core.problemReports().setAccount(nullptr, {});
            return nullptr;
        }
        session.token = *token;
        session.email = a.getOptional<std::string>("email");
        core.problemReports().setAccount(&session, [] { return session.email; });
        return nullptr;
    });
    // Runs the flow as the hotkey's release would, and answers when it has finished.
    registry.add("test.hotkey", ipc::kMainOnly, [&core](const Args& a) -> QCoro::Task<Json> {
        const auto action = a.get<std::string>("action");
        if (action != "correct" && action != "lookup")
            throw ipc::CommandError(
                ipc::argumentErrorText("test.hotkey", "action", "\"correct\" or \"lookup\""));
        co_await core.runHotkeyAction(action);
        co_return Json();
    });
}

} // namespace lumetra::shell
