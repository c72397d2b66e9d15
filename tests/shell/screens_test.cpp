// The screens in the real QtWebEngine (offscreen) at the windows' default sizes; every screen is captured to
// qt-screens/ in the build directory to be looked at.
#include "core/base/build_config.hpp"
#include "core/platform/fake/fake_platform.hpp"
#include "shell/app_core.hpp"
#include "shell/platform/wayland/hotkey_delivery.hpp"
#include "shell/view/web_window.hpp"
#include "support/test_support.hpp"
#include "testing/cloud/cloud_emulator.hpp"
#include "web_page.hpp"

#include <QCoreApplication>
#include <QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <gtest/gtest.h>

using namespace lumetra;
using nlohmann::json;
using test::evaluate;
using test::waitUntil;

namespace {

// Waits a fixed time while the page keeps running. The elapsed timer ends the wait, and the limit
// is a second longer so that it does not cut in first: settle(400) ends at about 400 ms under a
// limit of 1400.
void settle(int ms) {
    QElapsedTimer t;
    t.start();
    waitUntil([&] { return t.elapsed() >= ms; }, ms + 1000);
}

// Takes a bare name and adds the folder and extension, so "logs-en-light" becomes
// ../qt-screens/logs-en-light.png, seen from the test binary's directory. The folder is created on
// demand, and an existing one is no error.
QString shotPath(const QString& name) {
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/../qt-screens");
    QDir().mkpath(dir);
    return dir + QLatin1Char('/') + name + QStringLiteral(".png");
}

// Gives each test its own directory, fake platform, channels and started core. The core is
// declared last, so it is destroyed first, before the things it was built from.
struct ScreensTest : ::testing::Test {
    test::ScratchDir dir;
    platform::fake::FakePlatform fake;
    shell::Channels channels;
    std::unique_ptr<shell::AppCore> core;

    void SetUp() override {
        const auto paths = shell::Paths::under(QString::fromStdString(dir.path()));
        ASSERT_TRUE(paths.ensure());
        // The log is written before the core is built, so the logs window has known content to
        // show. The last line has no timestamp: it continues the ERROR entry above it, which
        // covers the multi-line case.
        QFile log(paths.logs + QStringLiteral("/Lumetra.log"));
        ASSERT_TRUE(log.open(QIODevice::WriteOnly));
        log.write("[2020-01-01][00:00:00][lumetra][INFO] [app] starting\n"
                  "[2020-01-01][00:00:01][lumetra][WARN] [tray] no tray host, opening the window instead\n"
                  "[2020-01-01][00:00:02][lumetra][ERROR] [correction] failed to read the selection:\n"
                  "  the focused application does not expose its text\n");
        log.close();
        core = std::make_unique<shell::AppCore>(paths, fake.platform(), channels);
        core->start();
    }

    // Shows a window and returns it once its page has loaded and window.lumetra exists, so callers
    // can use the page at once. The checks are EXPECT because gtest's ASSERT macros cannot be used
    // in a function that returns a value; a window whose page failed to load is therefore still
    // returned.
    std::unique_ptr<shell::WebWindow> loaded(platform::WindowLabel label) {
        auto window = std::make_unique<shell::WebWindow>(
            label, shell::localServices(channels.registry, channels.bus), nullptr);
        bool finished = false;
        QObject::connect(window.get(), &shell::WebWindow::pageLoadFinished, [&](bool) { finished = true; });
        window->show();
        EXPECT_TRUE(waitUntil([&] { return finished; }, 20000)) << "page did not finish loading";
        EXPECT_TRUE(waitUntil([&] { return evaluate(window->view(), "!!window.lumetra").toBool(); }, 5000));
        return window;
    }

    // A command as the main window's page would send it.
    json call(const std::string& name, const json& args) {
        // Arguments travel as JSON text, and the coroutine is awaited here so that tests can read
        // the result in sequence. The reply is an envelope with "ok" and "value".
        const json envelope =
            QCoro::waitFor(channels.registry.invoke(platform::WindowLabel::Main, name, args.dump()));
        // A missing "ok" counts as failure. The test carries on after a failure, and the caller
        // then gets null if the envelope holds no value.
        EXPECT_TRUE(envelope.value("ok", false)) << name << ": " << envelope.dump();
        return envelope.value("value", json());
    }

    // Language and theme are stored through commands and take effect by reloading the page, so any
    // view, dialog or scroll position is lost and callers must navigate again. An ASSERT that
    // fails here returns from this helper only, not from the test that called it.
    void setLook(shell::WebWindow& window, const char* lang, const char* theme) {
        call("i18n.setLanguage", {{"code", lang}});
        call("localStorage.setItem", {{"key", "lumetra.theme"}, {"value", theme}});
        bool finished = false;
        auto c =
            QObject::connect(&window, &shell::WebWindow::pageLoadFinished, [&](bool) { finished = true; });
        window.view()->reload();
        ASSERT_TRUE(waitUntil([&] { return finished; }, 20000));
        // The lambda refers to the local flag, so the connection must end before this function
        // returns.
        QObject::disconnect(c);
        // The load signal may come before the page has applied its settings, so the root element
        // is checked as well: for "ru" and "dark", both lang and data-theme must match.
        const QString ready =
            QStringLiteral(
                "document.documentElement.lang === '%1' && document.documentElement.dataset.theme === '%2'")
                .arg(QLatin1String(lang), QLatin1String(theme));
        ASSERT_TRUE(waitUntil([&] { return evaluate(window.view(), ready).toBool(); }, 5000));
    }
};

} // namespace

// The order matters: onboarding is captured while there is no profile, then two profiles are added
// and the settings and the profile dialog are captured, and the logs window comes last. Main
// window screens are taken in both languages and themes, the logs window in English only.
TEST_F(ScreensTest, MainAndLogsWindowsAtTheirDefaultSizes) {
    auto main = loaded(platform::WindowLabel::Main);
    ASSERT_EQ(main->size(), QSize(800, 600));
    EXPECT_EQ(main->minimumSize(), QSize(640, 480));
    for (const char* lang : {"en", "ru"}) {
        for (const char* theme : {"light", "dark"}) {
            setLook(*main, lang, theme);
            const QString name = QStringLiteral("main-%1-%2").arg(QLatin1String(lang), QLatin1String(theme));
            // No profile exists yet, so after each reload the page should start at the welcome
            // step.
            ASSERT_TRUE(waitUntil(
                [&] { return evaluate(main->view(), "!!document.querySelector('.step-welcome')").toBool(); },
                5000));
            settle(400);
            main->grab().save(shotPath(name + QStringLiteral("-onboarding")));
        }
    }
    // The command's value is the new profile's id, passed back unchanged below. Switching to it
    // explicitly makes the Portuguese profile the active one, whichever profile adding the second
    // leaves active.
    const json first = call("profiles.addProfile", {{"langCode", "pt-PT"}, {"level", "B1"}});
    call("profiles.addProfile", {{"langCode", "de"}, {"level", "C1"}});
    call("profiles.switchProfile", {{"id", first}});
    for (const char* lang : {"en", "ru"}) {
        for (const char* theme : {"light", "dark"}) {
            setLook(*main, lang, theme);
            const QString name = QStringLiteral("main-%1-%2").arg(QLatin1String(lang), QLatin1String(theme));
            // Sent again in every round, because the reload in setLook discards the view that was
            // open.
            channels.bus.emit("navigate", "settings");
            ASSERT_TRUE(waitUntil(
                [&] { return evaluate(main->view(), "!!document.querySelector('.settings')").toBool(); },
                5000));
            settle(400);
            main->grab().save(shotPath(name + QStringLiteral("-settings")));
            // The dialog is left open after its capture; the reload in the next round clears it.
            evaluate(main->view(), "document.querySelector('.add-profile').click(); 1");
            ASSERT_TRUE(waitUntil(
                [&] { return evaluate(main->view(), "!!document.querySelector('[role=dialog]')").toBool(); },
                5000));
            settle(300);
            main->grab().save(shotPath(name + QStringLiteral("-profile-dialog")));
        }
    }

    auto logs = loaded(platform::WindowLabel::Logs);
    ASSERT_EQ(logs->size(), QSize(720, 520));
    for (const char* theme : {"light", "dark"}) {
        setLook(*logs, "en", theme);
        // Lines are fetched after the page loads, so at least one must be present before the
        // capture.
        ASSERT_TRUE(waitUntil(
            [&] {
                return evaluate(logs->view(), "document.querySelectorAll('.log-line').length > 0").toBool();
            },
            5000));
        settle(300);
        logs->grab().save(shotPath(QStringLiteral("logs-en-%1").arg(QLatin1String(theme))));
    }
}

// Seeds one exercise straight into the database, answers it through the practice commands, and
// captures the feedback in both languages. The answer is submitted once; each later reload draws
// the same feedback from the state the core holds.
TEST_F(ScreensTest, PracticeFeedbackWithItsStoredNotes) {
    const json profile = call("profiles.addProfile", {{"langCode", "pt-PT"}, {"level", "B1"}});
    call("profiles.switchProfile", {{"id", profile}});
    // One saved phrasing with a generated sentence whose notes were written in English.
    auto& db = core->store().db();
    // The new row's id links the exercise material to this phrasing, as its source_id below.
    const auto gap = static_cast<std::int64_t>(
        db.execute(
              "INSERT INTO vocabulary_gaps (profile_id, query_text, query_lang, translation, target_lang, "
              "context) VALUES ($1, 'moro', 'en', 'I live', 'pt-PT', '{\"chatSource\":true}')",
              {profile})
            .lastInsertId);
    // An array with one sentence object, whose notes are again an array with one entry. The two
    // sentences differ in a single word, "moro" against "mora", and the note's "fixed" and
    // "original" name that same pair.
    const json sentences = {{{"correct", "Eu moro em Lisboa com a minha família."},
                             {"incorrect", "Eu mora em Lisboa com a minha família."},
                             {"translation", "I live in Lisbon with my family."},
                             {"teachingLanguage", "en"},
                             {"teachingFeedback",
                              {{{"original", "mora"},
                                {"fixed", "moro"},
                                {"explanation", "The verb agrees with the subject of the sentence."},
                                {"example", "Eu moro perto da praia."},
                                {"exampleTranslation", "I live near the beach."}}}}}};
    db.execute(
        "INSERT INTO exercise_material_ingest (profile_id, source_type, source_id, pattern, sentences, "
        "kind, remote_id) VALUES ($1, 'vocabulary_gap', $2, 'grammar: verbs', $3, 'sentence', "
        "'6f1c2b7e-3d4a-4c5b-9e8f-0a1b2c3d4e5f')",
        {profile, gap, sentences.dump()});

    auto main = loaded(platform::WindowLabel::Main);
    channels.bus.emit("navigate", "practice");
    // Runs the command anew on each call, so the waits and the loop below see the current state
    // and not a saved copy.
    const auto state = [&] { return call("practice.getState", json::object()); };
    ASSERT_TRUE(waitUntil([&] { return state()["phase"] == "exercise"; }, 10000)) << state().dump();
    // The session may offer another type of exercise first. Each one that is not "fix" is
    // suspended, and the wait makes sure an exercise is current again before its type is read.
    while (state()["current"]["type"] != "fix") {
        call("practice.suspend", json::object());
        ASSERT_TRUE(waitUntil([&] { return state()["phase"] == "exercise"; }, 5000)) << state().dump();
    }
    // The expected answer is read from the state itself, so the test does not depend on how the
    // exercise words it.
    call("practice.setAnswer", {{"answer", state()["current"]["correctAnswer"]}});
    call("practice.submit", json::object());
    // Submitting does not guarantee that the notes are there yet; the capture needs them ready.
    ASSERT_TRUE(waitUntil([&] { return state()["feedback"]["teachingState"] == "ready"; }, 5000));
    for (const char* lang : {"en", "ru"}) {
        for (const char* theme : {"light", "dark"}) {
            setLook(*main, lang, theme);
            channels.bus.emit("navigate", "practice");
            // English notes explain it in English; in Russian there is no key to ask for Russian ones.
            const char* shown = std::string(lang) == "en"
                                    ? "!!document.querySelector('.feedback-errors')"
                                    : "!!document.querySelector('.teaching-unavailable')";
            // The awaited element depends on the language, so this also checks that the English
            // notes are not offered as the Russian explanation.
            ASSERT_TRUE(waitUntil([&] { return evaluate(main->view(), shown).toBool(); }, 5000)) << lang;
            settle(400);
            main->grab().save(shotPath(QStringLiteral("main-%1-%2-practice-feedback")
                                           .arg(QLatin1String(lang), QLatin1String(theme))));
        }
    }
}

// Signs in against a local cloud emulator, captures the sync block after a good sync, then breaks
// the cloud's schema and captures the notice that follows. The endpoints are redirected before
// sign-in, so that the sign-in and the sync both reach the emulator.
TEST_F(ScreensTest, SettingsWhileSignedInWithTheSyncBlockAndItsSchemaNotice) {
    lumetra::testing::CloudEmulator cloud;
    const Endpoints previous = buildConfig().endpoints;
    // Puts the earlier endpoints back on every way out, including the early return of a failed
    // ASSERT. The override is not tied to this fixture, so without this it would carry over into
    // later tests in the same process.
    struct Restore {
        Endpoints e;
        ~Restore() {
            overrideEndpoints({{"supabaseUrl", e.supabaseUrl},
                               {"supabasePublishableKey", e.supabasePublishableKey},
                               {"proxyBaseUrl", e.proxyBaseUrl}});
        }
    } restore{previous};
    // Nothing leaves the machine: the balance asks a closed loopback port and fails.
    overrideEndpoints({{"supabaseUrl", cloud.baseUrl()},
                       {"supabasePublishableKey", cloud.publishableKey()},
                       {"proxyBaseUrl", "http://127.0.0.1:9/v1"}});
    call("profiles.addProfile", {{"langCode", "de"}, {"level", "B1"}});
    call("auth.signInWithMagicLink", {{"email", "screens@example.com"}});
    // The code is taken from the newest mail the emulator has recorded, so the sign-in request
    // must come first.
    call("auth.verifyOtp", {{"code", cloud.mails().back()["code"]}});
    // Both conditions are needed: "not syncing" can also hold before the first sync has begun,
    // while a lastSyncAt string shows that one has completed.
    ASSERT_TRUE(waitUntil(
        [&] {
            const json s = call("sync.getState", json::object());
            return !s["isSyncing"].get<bool>() && s["lastSyncAt"].is_string();
        },
        20000));
    auto main = loaded(platform::WindowLabel::Main);
    // The reload drops the open view, so each capture navigates to the settings again and scrolls
    // the sync block into the window. A failed ASSERT leaves only this lambda, and the remaining
    // captures still run.
    const auto capture = [&](const char* lang, const char* theme, const QString& what) {
        setLook(*main, lang, theme);
        channels.bus.emit("navigate", "settings");
        ASSERT_TRUE(waitUntil(
            [&] { return evaluate(main->view(), "!!document.querySelector('.sync-block')").toBool(); },
            5000));
        evaluate(main->view(), "document.querySelector('.sync-block').scrollIntoView(); 1");
        settle(400);
        main->grab().save(
            shotPath(QStringLiteral("main-%1-%2-").arg(QLatin1String(lang), QLatin1String(theme)) + what));
    };
    for (const char* lang : {"en", "ru"})
        for (const char* theme : {"light", "dark"})
            capture(lang, theme, QStringLiteral("settings-sync"));

    // The cloud table loses a column that the local profile rows still have, so the next push no
    // longer fits it.
    cloud.sql("ALTER TABLE language_profiles DROP COLUMN level");
    // After the good sync there may be nothing left to send; marking the profiles pending gives
    // the next run rows to push.
    core->store().db().execute("UPDATE language_profiles SET sync_status = 'pending'");
    // The command itself succeeds and reports the sync failure inside its value, which is why call
    // does not flag it.
    EXPECT_EQ(call("sync.runSync", json::object())["lastError"]["kind"], "schema");
    for (const char* lang : {"en", "ru"})
        for (const char* theme : {"light", "dark"})
            capture(lang, theme, QStringLiteral("settings-sync-schema"));
    EXPECT_FALSE(evaluate(main->view(), "[...document.querySelectorAll('.sync-block button')].some("
                                        "(b) => b.textContent === 'Re-push all data')")
                     .toBool());
}

// Captures the hotkey rows in three states: shortcuts bound through the portal, GNOME without
// added shortcuts, and GNOME after they are added. The session is filled in by hand, so the result
// does not depend on the desktop the test runs on.
TEST_F(ScreensTest, SettingsHotkeyRowsOnWaylandDesktops) {
    namespace wl = shell::wayland_backend;
    auto session = std::make_shared<wl::Session>();
    session->type = wl::SessionType::Wayland;
    session->desktop = wl::Desktop::Gnome;
    wl::PortalStatus portal{
        wl::PortalStatus::State::Bound, {}, {{"correct", "Ctrl+Shift+C"}, {"lookup", "Ctrl+Shift+E"}}};
    // The function returns each action's name unchanged, and the key file lies in the test's own
    // directory.
    wl::GnomeShortcuts gnome([](const std::string& action) { return action; }, dir.file("gnome-keyfile"));
    // The status function holds the local portal variable by reference, and the GNOME object is
    // passed by pointer. Changes made to either between captures are therefore seen without
    // registering again. The commands are registered before the window loads, so they are there
    // when its page asks.
    wl::registerHotkeyDeliveryCommands(channels.registry, {session, [&portal] { return portal; }, &gnome},
                                       core->hotkeys());
    call("profiles.addProfile", {{"langCode", "de"}, {"level", "B1"}});
    auto main = loaded(platform::WindowLabel::Main);
    const auto capture = [&](const QString& what) {
        for (const char* lang : {"en", "ru"})
            for (const char* theme : {"light", "dark"}) {
                setLook(*main, lang, theme);
                channels.bus.emit("navigate", "settings");
                ASSERT_TRUE(waitUntil(
                    [&] {
                        return evaluate(main->view(), "!!document.querySelector('.desktop-hotkeys')")
                            .toBool();
                    },
                    5000));
                evaluate(main->view(),
                         "document.querySelector('.desktop-hotkeys').scrollIntoView({block: 'center'}); 1");
                // Layout must be at rest before widths are measured. The check allows one pixel
                // for rounding: a pane 300 wide may have content 301 wide, but 302 fails.
                settle(400);
                // Nothing scrolls sideways: neither the page nor any scrolling pane.
                EXPECT_TRUE(evaluate(main->view(),
                                     "document.documentElement.scrollWidth <= innerWidth && "
                                     "[...document.querySelectorAll('*')].every((e) => "
                                     "!['auto', 'scroll'].includes(getComputedStyle(e).overflowX) || "
                                     "e.scrollWidth <= e.clientWidth + 1)")
                                .toBool())
                    << what.toStdString() << " scrolls sideways in " << lang;
                main->grab().save(shotPath(
                    QStringLiteral("main-%1-%2-").arg(QLatin1String(lang), QLatin1String(theme)) + what));
            }
    };
    capture(QStringLiteral("settings-hotkeys-portal"));
    // Clears the bound state and both triggers, so the next reload no longer finds the portal's
    // shortcuts.
    portal = {};
    capture(QStringLiteral("settings-hotkeys-gnome"));
    // Adds the same two key combinations that the portal listed; the capture after it shows the
    // rows with them in place.
    ASSERT_TRUE(gnome.add({{"correct", "Control+Shift+C"}, {"lookup", "Control+Shift+E"}}, "lumetra"));
    capture(QStringLiteral("settings-hotkeys-gnome-added"));
}
