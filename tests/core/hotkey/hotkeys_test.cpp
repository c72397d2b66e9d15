// The global hotkeys from the settings, changing them, and the Escape that belongs to the popup while shown.
#include "core/hotkey/hotkeys.hpp"
#include "core/platform/fake/fake_platform.hpp"
#include "support/test_support.hpp"

#include <QCoreApplication>
#include <gtest/gtest.h>

using namespace lumetra;
using namespace lumetra::hotkey;
using nlohmann::json;
using platform::WindowLabel;

namespace {

// Members are destroyed in reverse order, so hotkeys, declared last, goes before the fake
// platform, settings, translator and bus it was built with. A new member that Hotkeys needs has to
// be declared above it.
struct HotkeysTest : ::testing::Test {
    test::ScratchDir dir;
    platform::fake::FakePlatform fake;
    // Built from dir.path(), so the scratch directory has to be declared before it.
    app::SettingsStore settings{dir.path()};
    app::Translator translator;
    ipc::EventBus bus;
    ipc::CommandRegistry registry;
    // Counts of how often each action ran. The tests compare exact numbers, so an action that runs
    // twice fails as surely as one that never runs.
    int corrections = 0, lookups = 0, presses = 0;
    std::vector<std::string> events;
    std::unique_ptr<Hotkeys> hotkeys;

    // Builds the hotkeys but does not call start(), so a test can first save settings or block an
    // accelerator and see how the start copes with it.
    void SetUp() override {
        // Records the names only, in the order of their arrival; a test that needs the payloads
        // adds a sink of its own.
        bus.addSink([this](const std::string& name, const json&) { events.push_back(name); });
        hotkeys = std::make_unique<Hotkeys>(fake.shortcuts, settings, translator, bus, &fake.popup,
                                            Hotkeys::Actions{.correct = [this] { ++corrections; },
                                                             .lookup = [this] { ++lookups; },
                                                             .pressed = [this] { ++presses; }});
        registerHotkeyCommands(registry, *hotkeys);
    }
    // Goes through the registry with the arguments as JSON text and waits for the task to end. The
    // answer is an envelope: "ok" with "value" on success, "ok" false with "error" otherwise, so a
    // refused command comes back as data and not as an exception.
    json call(const std::string& name, const json& args = json::object(),
              WindowLabel window = WindowLabel::Main) {
        return test::run(registry.invoke(window, name, args.dump()));
    }
};

} // namespace

TEST_F(HotkeysTest, TheStoredHotkeysRunTheirFlowsOnRelease) {
    // Saved before start(), which reads it. The correction's hotkey is not stored, so the state
    // below shows the default CommandOrControl+Shift+C beside the stored Control+Alt+L.
    ASSERT_TRUE(settings.save(app::setting::lookupHotkey, "Control+Alt+L"));
    hotkeys->start();
    EXPECT_EQ(call("hotkeys.getState")["value"], json({{"correct", "CommandOrControl+Shift+C"},
                                                       {"lookup", "Control+Alt+L"},
                                                       {"inactive", json::object()}}));
    ASSERT_TRUE(fake.shortcuts.trigger("CommandOrControl+Shift+C", true));
    EXPECT_EQ(corrections, 0); // not on press: the press only gets the flow ready
    EXPECT_EQ(presses, 1);
    fake.shortcuts.trigger("CommandOrControl+Shift+C", false);
    EXPECT_EQ(corrections, 1);
    EXPECT_EQ(presses, 1);
    // A tap is a press and a release in one, so it raises both lookups (0 to 1) and presses (1 to
    // 2).
    fake.shortcuts.tap("Control+Alt+L");
    EXPECT_EQ(lookups, 1);
    EXPECT_EQ(presses, 2);
    EXPECT_FALSE(call("hotkeys.getState", {}, WindowLabel::Popup)["ok"]);
}

TEST_F(HotkeysTest, AHotkeyTakenElsewhereDoesNotStopTheOther) {
    // Blocked before start(), so it is the first registration of the correction's hotkey that
    // fails.
    fake.shortcuts.block("CommandOrControl+Shift+C");
    hotkeys->start();
    EXPECT_FALSE(hotkeys->isRegistered(HotkeyKind::Correct));
    EXPECT_TRUE(hotkeys->isRegistered(HotkeyKind::Lookup));
    // Settings can say which one is not active and why.
    const json inactive = call("hotkeys.getState")["value"]["inactive"];
    // "inactive" maps the kind to the reason as text. The size is asserted because the next line
    // reads a key of a const json, which is undefined when the key is missing.
    ASSERT_EQ(inactive.size(), 1u) << inactive.dump();
    EXPECT_NE(inactive["correct"].get<std::string>().find("CommandOrControl+Shift+C"), std::string::npos);
    // Choosing a free one registers it.
    EXPECT_TRUE(call("hotkeys.set", {{"kind", "correct"}, {"accelerator", "Control+Alt+K"}})["ok"]);
    // The entry has to go once the new key is registered, or settings would go on reporting a
    // hotkey that works.
    EXPECT_TRUE(call("hotkeys.getState")["value"]["inactive"].empty());
    EXPECT_TRUE(fake.shortcuts.tap("Control+Alt+K"));
    EXPECT_EQ(corrections, 1);
}

TEST_F(HotkeysTest, ChangingAHotkeyRegistersTheNewOneBeforeWriting) {
    hotkeys->start();
    // Bindings kept outside the app hear of every change to other keys, and only of those.
    int changes = 0;
    // The counter goes 0, 1, 1, 2 through this test: the first set counts, the same key again does
    // not, the refused ones do not, and the reset does.
    hotkeys->onChanged([&changes] { ++changes; });
    const json changed = call("hotkeys.set", {{"kind", "correct"}, {"accelerator", "Control+Alt+K"}});
    ASSERT_TRUE(changed["ok"]) << changed.dump();
    EXPECT_EQ(changed["value"]["correct"], "Control+Alt+K");
    EXPECT_EQ(settings.load(app::setting::hotkey).value(), "Control+Alt+K");
    // Changing the key has to release the old one as well, or both would run the correction and
    // the old one would stay taken from other applications.
    EXPECT_FALSE(fake.shortcuts.isRegistered("CommandOrControl+Shift+C"));
    fake.shortcuts.tap("Control+Alt+K");
    EXPECT_EQ(corrections, 1);
    EXPECT_EQ(changes, 1);
    // Saving the key already in use succeeds but is no change, so the callback must stay silent.
    ASSERT_TRUE(call("hotkeys.set", {{"kind", "correct"}, {"accelerator", "Control+Alt+K"}})["ok"]);
    EXPECT_EQ(changes, 1);

    // Taken by another program: an error, nothing written, the current one still works.
    fake.shortcuts.block("Control+Alt+X");
    const json refused = call("hotkeys.set", {{"kind", "correct"}, {"accelerator", "Control+Alt+X"}});
    EXPECT_FALSE(refused["ok"]);
    EXPECT_FALSE(refused["error"].get<std::string>().empty());
    EXPECT_EQ(settings.load(app::setting::hotkey).value(), "Control+Alt+K");
    EXPECT_TRUE(fake.shortcuts.isRegistered("Control+Alt+K"));

    // The other hotkey's accelerator is refused with the dictionary text.
    const json conflict =
        call("hotkeys.set", {{"kind", "correct"}, {"accelerator", "CommandOrControl+Shift+E"}});
    // The look-up hotkey was never stored in this test, so it is its default,
    // CommandOrControl+Shift+E, that the new key collides with.
    EXPECT_EQ(conflict["error"], "That shortcut is already used by the other hotkey.");
    // An unknown kind has to end in an error envelope, even with an accelerator that is free.
    EXPECT_FALSE(call("hotkeys.set", {{"kind", "other"}, {"accelerator", "Control+Alt+Y"}})["ok"]);

    // A reset does the whole work of a set with the default key: it writes the setting, registers
    // the default, releases Control+Alt+K and reports a change.
    const json reset = call("hotkeys.reset", {{"kind", "correct"}});
    ASSERT_TRUE(reset["ok"]) << reset.dump();
    EXPECT_EQ(settings.load(app::setting::hotkey).value(), "CommandOrControl+Shift+C");
    EXPECT_TRUE(fake.shortcuts.isRegistered("CommandOrControl+Shift+C"));
    EXPECT_FALSE(fake.shortcuts.isRegistered("Control+Alt+K"));
    EXPECT_EQ(changes, 2) << "refused and conflicting keys are no change";
}

TEST_F(HotkeysTest, ACaptureReleasesTheHotkeyUntilItIsSavedOrCancelled) {
    hotkeys->start();
    // Suspending gives up the registration but keeps the hotkey known, so that a resume can take
    // the same key again.
    ASSERT_TRUE(call("hotkeys.suspend", {{"kind", "correct"}})["ok"]);
    EXPECT_FALSE(fake.shortcuts.isRegistered("CommandOrControl+Shift+C"));
    fake.shortcuts.tap("CommandOrControl+Shift+C");
    EXPECT_EQ(corrections, 0);
    // Cancel: the old hotkey works again.
    ASSERT_TRUE(call("hotkeys.resume", {{"kind", "correct"}})["ok"]);
    fake.shortcuts.tap("CommandOrControl+Shift+C");
    EXPECT_EQ(corrections, 1);
    // Save after a suspend: the new one is taken, the old one stays free.
    ASSERT_TRUE(call("hotkeys.suspend", {{"kind", "correct"}})["ok"]);
    // Saving ends the suspension too. The old key is already released at this point, so the set
    // has only the new one to register.
    ASSERT_TRUE(call("hotkeys.set", {{"kind", "correct"}, {"accelerator", "Control+Shift+K"}})["ok"]);
    EXPECT_TRUE(fake.shortcuts.isRegistered("Control+Shift+K"));
    EXPECT_FALSE(fake.shortcuts.isRegistered("CommandOrControl+Shift+C"));
    // A resume that comes after the save must not bring back the key held when the capture began.
    EXPECT_TRUE(call("hotkeys.resume", {{"kind", "correct"}})["ok"]); // nothing to do
    EXPECT_FALSE(fake.shortcuts.isRegistered("CommandOrControl+Shift+C"));
}

TEST_F(HotkeysTest, AConflictIsFoundByMeaningOnSaveAndOnReset) {
    // The look-up hotkey holds the correction's default keys under another spelling.
    ASSERT_TRUE(settings.save(app::setting::hotkey, "Control+Alt+K"));
    // Differs from CommandOrControl+Shift+C in the order of the modifiers, in case and in the name
    // of the control key. A comparison of the strings would miss it, so the accelerators have to
    // be compared after parsing.
    ASSERT_TRUE(settings.save(app::setting::lookupHotkey, "Shift+ctrl+C"));
    hotkeys->start();
    const std::string conflict = translator.text("settings.hotkeyConflict");
    // The default is no free pass: a reset needs the same conflict check as a set, since the other
    // hotkey may have been moved onto the default in the meantime.
    const auto reset = call("hotkeys.reset", {{"kind", "correct"}});
    EXPECT_EQ(reset["error"], conflict) << reset.dump();
    const auto saved = call("hotkeys.set", {{"kind", "correct"}, {"accelerator", "Control+Shift+C"}});
    EXPECT_EQ(saved["error"], conflict) << saved.dump();
    // Neither refusal may leave a trace: the setting and the registration are both still those
    // from before the reset was tried.
    EXPECT_EQ(settings.load(app::setting::hotkey).value(), "Control+Alt+K");
    EXPECT_TRUE(fake.shortcuts.isRegistered("Control+Alt+K"));
    // Other keys are no conflict.
    EXPECT_TRUE(call("hotkeys.set", {{"kind", "correct"}, {"accelerator", "Control+Shift+X"}})["ok"]);
}

// Every window follows the hotkeys from these snapshots, whichever window changed them.
TEST_F(HotkeysTest, EachChangePublishesTheNewStateToEveryWindow) {
    // Holds the payloads of "state:hotkeys" alone, so its size counts the snapshots whatever else
    // is sent over the bus.
    std::vector<json> published;
    bus.addSink([&](const std::string& name, const json& payload) {
        if (name == "state:hotkeys")
            published.push_back(payload);
    });
    fake.shortcuts.block("CommandOrControl+Shift+E");
    hotkeys->start();
    // The start publishes one snapshot for both hotkeys, also when one of them could not be
    // registered.
    ASSERT_EQ(published.size(), 1u);
    EXPECT_EQ(published.back(), hotkeys->state());
    EXPECT_TRUE(published.back()["inactive"].contains("lookup"));

    // The steps run in order on the same hotkeys, so each starts from what the one before left.
    // The reset has something to change because the first step moved the correction to
    // Control+Alt+K.
    struct Step {
        const char* what;
        std::function<json()> act;
        bool publishes;
    };
    const Step steps[] = {
        {"set",
         [&] {
             return call("hotkeys.set", {{"kind", "correct"}, {"accelerator", "Control+Alt+K"}});
         },
         true},
        {"refused set",
         [&] {
             // This key is both the look-up's own and blocked, so it is refused whichever check
             // comes first.
             return call("hotkeys.set", {{"kind", "correct"}, {"accelerator", "CommandOrControl+Shift+E"}});
         },
         false},
        {"suspend",
         [&] {
             return call("hotkeys.suspend", {{"kind", "correct"}});
         },
         false},
        {"resume of an active one",
         [&] {
             return call("hotkeys.resume", {{"kind", "correct"}});
         },
         false},
        {"reset",
         [&] {
             return call("hotkeys.reset", {{"kind", "correct"}});
         },
         true},
    };
    for (const auto& step : steps) {
        const std::size_t before = published.size();
        step.act();
        // Compares the growth, not the total, so a step that publishes twice fails just like one
        // that should publish and does not.
        EXPECT_EQ(published.size(), before + (step.publishes ? 1 : 0)) << step.what;
        if (step.publishes) {
            EXPECT_EQ(published.back(), hotkeys->state()) << step.what;
        }
    }
    EXPECT_EQ(published.back()["correct"], "CommandOrControl+Shift+C");

    // The look-up hotkey, free at last: taken again, it is no longer inactive.
    fake.shortcuts.unblock("CommandOrControl+Shift+E");
    // The look-up was never suspended. Resuming also tries again to register a hotkey that failed
    // at the start, and publishes when that works.
    ASSERT_TRUE(call("hotkeys.resume", {{"kind", "lookup"}})["ok"]);
    EXPECT_TRUE(published.back()["inactive"].empty()) << published.back().dump();
}

TEST_F(HotkeysTest, EscapeIsGlobalOnlyWhileThePopupIsShown) {
    hotkeys->start();
    EXPECT_FALSE(fake.shortcuts.isRegistered("Escape"));
    // The popup has to be really visible here, or the check that Escape hides it would pass
    // without Escape doing anything.
    ASSERT_TRUE(test::run(fake.popup.show()));
    bus.emit("popup-shown");
    bus.emit("popup-shown"); // once is enough
    EXPECT_TRUE(fake.shortcuts.isRegistered("Escape"));

    // Drops the two popup-shown events, so the comparison below sees just what Escape caused.
    events.clear();
    fake.shortcuts.trigger("Escape", true);
    fake.shortcuts.trigger("Escape", false);
    // Lets work queued for the event loop run before the result is read.
    QCoreApplication::processEvents();
    EXPECT_FALSE(fake.popup.isVisible());
    // A press and its release must close the popup once, hence a single popup-hidden.
    EXPECT_EQ(events, std::vector<std::string>{"popup-hidden"});
    // Escape belongs to the other applications again.
    EXPECT_FALSE(fake.shortcuts.isRegistered("Escape"));

    // Closed from the popup itself: popup-hidden alone releases it.
    bus.emit("popup-shown");
    // The fake popup was not shown again, so the registration follows the event and not the
    // visibility of the window.
    ASSERT_TRUE(fake.shortcuts.isRegistered("Escape"));
    bus.emit("popup-hidden");
    EXPECT_FALSE(fake.shortcuts.isRegistered("Escape"));
}

TEST_F(HotkeysTest, EscapeStopsASlowModelWhereverTheDesktopLetsItBeHeld) {
    // Either ability is enough for Escape to be held: grabbing keys, or binding them for a while.
    // With neither, grabbing must do nothing.
    struct Case {
        const char* name;
        bool grabs;
        bool bindsForAWhile;
        bool held;
    };
    const Case cases[] = {
        {"a key grab (X11)", true, false, true},
        {"a compositor that binds keys at run time (sway)", false, true, true},
        {"a desktop that only binds the actions (a shortcut portal)", false, false, false},
    };
    // Runs without start(): holding Escape to stop a model does not depend on the two stored
    // hotkeys. All cases share one Hotkeys, so each has to release Escape before the next begins.
    for (const Case& c : cases) {
        fake.shortcuts.grabs = c.grabs;
        fake.shortcuts.bindsForAWhile = c.bindsForAWhile;
        int stops = 0;
        hotkeys->grabEscapeToStop([&stops] { ++stops; });
        EXPECT_EQ(fake.shortcuts.isRegistered("Escape"), c.held) << c.name;
        fake.shortcuts.tap("Escape");
        QCoreApplication::processEvents();
        EXPECT_EQ(stops, c.held ? 1 : 0) << c.name;
        // The work ended: Escape goes back to the other applications.
        hotkeys->releaseEscapeToStop();
        EXPECT_FALSE(fake.shortcuts.isRegistered("Escape")) << c.name;
    }
}
