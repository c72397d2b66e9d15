// The update flow against the loopback update host: archives and manifests signed by the real minisign tool,
// a real installation directory on disk, and the real process facility restarting into the new version.
#include "core/app/updates/installer.hpp"
#include "core/app/updates/update_store.hpp"

#include "support/test_support.hpp"
#include "testing/update-host/update_host.hpp"

#include <QDir>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <signal.h>

using namespace lumetra;
using namespace lumetra::updates;
using lumetra::testing::UpdateHost;
using json = nlohmann::json;

namespace {

// One host serves the whole run and starts at first use. Its request log keeps growing across
// tests, so a test that counts requests publishes under a name no other test uses.
UpdateHost& host() {
    static UpdateHost instance;
    return instance;
}

// Counts restarts and never starts anything.
struct CountingProcess : app::Process {
    // Each entry is the full command of one restart, so a test can check how often it was asked
    // for as well as what would have been started.
    std::vector<QStringList> restarts;
    void restart(const QStringList& command) override { restarts.push_back(command); }
};

// A child that ends when its input closes plays the instance that has to end before the new one starts, so
// the test decides when it is gone.
struct RunningInstance {
    // The shell blocks in "read line" until its input closes. Waiting for the start makes sure
    // that processId() is a real id when a test hands it to the restarter.
    QProcess process;
    RunningInstance() {
        process.start("sh", {"-c", "read line"});
        process.waitForStarted();
    }
    void end() { process.closeWriteChannel(); }
};

// Gives each test its own scratch folder with version 0.7.1 installed and a store wired to the
// shared host. A test sets manifestUrl, usually from publish(), then drives check, download and
// apply and reads the outcome from the snapshot and the disk. Member order matters: the paths come
// before the objects built from them, and the store comes last so that it is destroyed before what
// it refers to.
struct UpdateFlowTest : ::testing::Test {
    test::ScratchDir scratch;
    std::string dataDir = scratch.file("data");
    std::string installDir = scratch.file("Lumetra");
    std::string manifestUrl;
    // The comma expression creates the data directory first and then yields its path, so the
    // directory exists by the time the settings store is constructed.
    app::SettingsStore settings{(QDir().mkpath(QString::fromStdString(scratch.file("data"))), dataDir)};
    bool quitAsked = false;
    // Never used to restart here: every flow that would is refused before, or has a process of its own.
    app::SystemProcess process{{"--data-dir", QString::fromStdString(dataDir)}, [this] { quitAsked = true; }};
    // The configuration comes from a callback, so a test can change manifestUrl after the updater
    // and the store have been built and the next check uses the new address.
    Updater updater{[this] {
        return UpdaterConfig{manifestUrl, host().publicKey(), "0.7.1", currentPlatformKey()};
    }};
    std::vector<json> published;
    std::unique_ptr<UpdateStore> store;

    void SetUp() override {
        UpdateHost::writeInstallation(installDir, "0.7.1");
        // Built after the installation has been written, so the store finds version 0.7.1 in place
        // from the start.
        store =
            std::make_unique<UpdateStore>(UpdateStoreDeps{updater, settings, process, "0.7.1", installDir,
                                                          [this](const json& s) { published.push_back(s); }});
    }
    void settingsOf(bool autoCheck, bool autoDownload, bool autoApply) {
        // An ASSERT in a helper leaves just the helper, so a failed save marks the test as failed
        // but does not stop it.
        ASSERT_TRUE(settings.save(app::setting::autoCheckUpdates, autoCheck));
        ASSERT_TRUE(settings.save(app::setting::autoDownloadUpdates, autoDownload));
        ASSERT_TRUE(settings.save(app::setting::autoApplyUpdates, autoApply));
    }
    json state() const { return store->snapshot(); }
    std::string installedVersion() const { return test::readFile(installDir + "/VERSION"); }
    std::string startedVersions() const {
        const QString path = QString::fromStdString(dataDir + "/started-version");
        // Empty text means that no version has reported a start yet. A report carries a newline,
        // so the tests compare with text such as "0.8.0\n".
        return QFileInfo::exists(path) ? test::readFile(path.toStdString()) : "";
    }
    QStringList besideTheInstallation() const {
        // Hidden entries are listed too, so that an unpacking folder with a dot name would not go
        // unnoticed. Sorting is by character code, which puts "Lumetra" before "data".
        QStringList entries = QDir(QString::fromStdString(scratch.path()))
                                  .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        entries.sort();
        return entries;
    }
    // Counts manifest and archive requests together. The slashes on both sides keep a name from
    // matching a longer one, so "once" would not count requests for "once-more".
    std::size_t requestsFor(const std::string& name) {
        std::size_t n = 0;
        for (const auto& path : host().requests())
            n += path.find("/" + name + "/") != std::string::npos;
        return n;
    }
};

TEST_F(UpdateFlowTest, AutomaticCheckDownloadsAndPromptsWhenInstallingIsNotAutomatic) {
    manifestUrl = host().publish("auto-prompt", {"0.8.0", "Faster corrections."});
    settingsOf(true, true, false);
    // One call covers both the check and the download because automatic download is on. It stops
    // at "ready" since installing is not automatic.
    test::run(store->check(true));

    const json s = state();
    EXPECT_EQ(s["status"], "ready");
    EXPECT_EQ(s["version"], "0.8.0");
    EXPECT_EQ(s["notes"], "Faster corrections.");
    EXPECT_EQ(s["shouldPrompt"], true);
    EXPECT_EQ(s["progress"], 1.0);
    EXPECT_EQ(s["progressKnown"], true);
    // The download was reported step by step, from 0 to the whole.
    std::vector<double> progress;
    for (const auto& p : published)
        if (p["status"] == "downloading")
            progress.push_back(p["progress"].get<double>());
    // Three is the least that can hold the start, a step in between and the end.
    ASSERT_GE(progress.size(), 3u);
    EXPECT_EQ(progress.front(), 0.0);
    EXPECT_TRUE(std::any_of(progress.begin(), progress.end(), [](double p) { return p > 0 && p < 1; }));
    // Equal neighbours count as sorted, so a repeated value is fine, but progress may not go
    // backwards.
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    // Nothing was installed and nobody restarted.
    EXPECT_EQ(installedVersion(), "0.7.1");
    EXPECT_FALSE(quitAsked);
}

TEST_F(UpdateFlowTest, LaunchCheckRunsOnceAndNotAtAllWhenSwitchedOff) {
    manifestUrl = host().publish("auto-off", {"0.8.0", ""});
    settingsOf(false, true, false);
    test::run(store->check(true));
    EXPECT_EQ(state()["status"], "idle");
    // Switched off means that not even the manifest is fetched.
    EXPECT_EQ(requestsFor("auto-off"), 0u);
    // The Settings button still checks.
    test::run(store->check(false));
    // Automatic download is on here, yet a manual check stops at "available": that setting applies
    // to the launch check.
    EXPECT_EQ(state()["status"], "available");
    // Notes published as an empty text appear as null, so the page has one case for "no notes".
    EXPECT_EQ(state()["notes"], nullptr);
    EXPECT_EQ(state()["shouldPrompt"], false);
    EXPECT_EQ(requestsFor("auto-off"), 1u);
}

TEST_F(UpdateFlowTest, LaunchCheckHappensOncePerProcess) {
    manifestUrl = host().publish("once", {"0.8.0", ""});
    settingsOf(true, false, false);
    test::run(store->check(true));
    EXPECT_EQ(state()["status"], "available");
    // Dismissing returns the status to idle, which makes a second launch check visible: had it
    // run, the status would be "available" again and the host would have seen two requests.
    store->dismiss();
    test::run(store->check(true));
    EXPECT_EQ(state()["status"], "idle");
    EXPECT_EQ(state()["version"], "0.8.0"); // dismissing keeps the update known
    EXPECT_EQ(requestsFor("once"), 1u);
}

TEST_F(UpdateFlowTest, BuildWithoutAnUpdateKeyLooksForNothingAtLaunch) {
    manifestUrl = host().publish("no-key", {"0.8.0", ""});
    // The same configuration as the fixture's with an empty public key. The launch check stays
    // quiet about it, while the manual one reports the error, and neither sends a request.
    Updater keyless([this] { return UpdaterConfig{manifestUrl, "", "0.7.1", currentPlatformKey()}; });
    UpdateStore flow(UpdateStoreDeps{keyless, settings, process, "0.7.1", installDir, {}});
    test::run(flow.check(true));
    EXPECT_EQ(flow.snapshot()["status"], "idle");
    test::run(flow.check(false));
    EXPECT_EQ(flow.snapshot()["status"], "error");
    EXPECT_NE(flow.snapshot()["error"].get<std::string>().find("no key"), std::string::npos);
    EXPECT_EQ(requestsFor("no-key"), 0u);
}

TEST_F(UpdateFlowTest, ManualCheckWithoutUpdateSaysUpToDateForFourSeconds) {
    manifestUrl = host().publish("same", {"0.7.1", ""});
    test::run(store->check(false));
    EXPECT_EQ(state()["status"], "upToDate");
    EXPECT_EQ(state()["version"], nullptr);
    // waitUntil returns false when its time runs out, so this shows that the message is still
    // there 500 ms before its end. The next wait covers those 500 ms and leaves 1500 ms of slack.
    EXPECT_FALSE(test::waitUntil([&] { return state()["status"] == "idle"; }, kUpToDateShownMs - 500));
    EXPECT_TRUE(test::waitUntil([&] { return state()["status"] == "idle"; }, 2000));
    // An automatic check finding nothing says nothing.
    UpdateStore fresh(UpdateStoreDeps{updater, settings, process, "0.7.1", installDir, {}});
    test::run(fresh.check(true));
    EXPECT_EQ(fresh.snapshot()["status"], "idle");
}

TEST_F(UpdateFlowTest, OlderVersionIsNoUpdate) {
    // 0.7.0 differs from the running 0.7.1 but is lower. Comparing for inequality alone would
    // offer it as an update.
    manifestUrl = host().publish("older", {"0.7.0", "old"});
    test::run(store->check(false));
    EXPECT_EQ(state()["status"], "upToDate");
}

TEST_F(UpdateFlowTest, FailedDownloadDuringTheLaunchCheckPromptsWithTheError) {
    // The last value of the release makes the host break off the archive, so the manifest is good
    // and the failure comes in the download.
    manifestUrl = host().publish("truncated", {"0.8.0", "", UpdateHost::Signing::Prehashed, true});
    settingsOf(true, true, true);
    test::run(store->check(true));
    const json s = state();
    EXPECT_EQ(s["status"], "error");
    // Unlike a launch check that finds nothing, one whose download fails asks for the user's
    // attention.
    EXPECT_EQ(s["shouldPrompt"], true);
    EXPECT_NE(s["error"].get<std::string>().find("update archive"), std::string::npos) << s["error"];
    EXPECT_EQ(installedVersion(), "0.7.1");
    EXPECT_FALSE(quitAsked);
}

TEST_F(UpdateFlowTest, RefusedArchivesChangeNothingOnDiskAndRestartNothing) {
    using Core = UpdateHost::Core;
    using Signing = UpdateHost::Signing;
    // The failure is the exact code in the snapshot, and the error is a fragment of the message.
    // Several cases share "wrongVersion", so the fragment is what tells them apart.
    struct Case {
        const char* name;
        UpdateHost::Release release;
        const char* failure;
        const char* error;
    };
    // Three versions can disagree: the one in the manifest, the one in the signature's comment and
    // the one in the archive. "older-named-newer" has 0.9.0, 0.7.0 and 0.7.0 and fails on the
    // comment, while "older-inside" has 0.9.0, 0.9.0 and 0.7.0, so its signature agrees and only
    // the contents give it away.
    const Case cases[] = {
        {"bad-signature", {"0.8.0", "", Signing::Tampered}, "signature", "does not match its contents"},
        {"other-key", {"0.8.0", "", Signing::OtherKey}, "otherKey", "signed with another key"},
        {"truncated", {"0.8.0", "", Signing::Prehashed, true}, "brokenDownload", "update archive"},
        // Signed and whole, but the core could show no window with it.
        {"no-view-host",
         {"0.8.0", "", Signing::Prehashed, false, "", "bin/lumetra-view"},
         "notInstallation",
         "does not hold a Lumetra installation"},
        // Signed and whole, but the launcher would have no application to start.
        {"no-core",
         {"0.8.0", "", Signing::Prehashed, false, "", "bin/lumetra-core"},
         "notInstallation",
         "does not hold a Lumetra installation"},
        // Signed and whole, but the user's clipboard would be lost at every exit.
        {"no-clipboard-keeper",
         {"0.8.0", "", Signing::Prehashed, false, "", "bin/lumetra-clipboard-keeper"},
         "notInstallation",
         "does not hold a Lumetra installation"},
        // A link would run whatever it points at: refused from the listing, before anything is unpacked.
        {"symlinked-core",
         {"0.8.0", "", Signing::Prehashed, false, "", "", Core::Symlinked},
         "refusedEntries",
         "not a file or folder"},
        // A correctly signed older release published under a newer name.
        {"older-named-newer",
         {"0.9.0", "", Signing::Prehashed, false, "", "", Core::Starts,
          UpdateHost::trustedComment("0.7.0", "lumetra.tar.gz"), "0.7.0"},
         "wrongVersion",
         "names 0.9.0 but its signature names 0.7.0"},
        // Signed as the newer version, but the archive holds the older one.
        {"older-inside",
         {"0.9.0", "", Signing::Prehashed, false, "", "", Core::Starts, "", "0.7.0"},
         "wrongVersion",
         "signed as 0.9.0 holds version 0.7.0"},
        // The signature of another file of the release.
        {"other-file",
         {"0.9.0", "", Signing::Prehashed, false, "", "", Core::Starts,
          UpdateHost::trustedComment("0.9.0", "lumetra-debug.tar.gz")},
         "wrongVersion",
         "made for lumetra-debug.tar.gz"},
        // minisign's own comment ties the bytes to no version.
        {"no-signed-version",
         {"0.9.0", "", Signing::Prehashed, false, "", "", Core::Starts,
          "timestamp:1767225600\tfile:lumetra.tar.gz\thashed"},
         "wrongVersion",
         "names no version"},
    };
    CountingProcess counting;
    // One store goes through every case, so a refusal must also leave it able to check and try the
    // next release.
    UpdateStore flow(UpdateStoreDeps{updater, settings, counting, "0.7.1", installDir, {}});
    for (const auto& c : cases) {
        manifestUrl = host().publish(c.name, c.release);
        // Taken anew for each case, so the comparison below shows what this one release left
        // behind.
        const QStringList before = besideTheInstallation();
        test::run(flow.check(false));
        // Nothing has been downloaded at this point, so apply() fetches the archive itself and its
        // checks run here.
        test::run(flow.apply());
        const json s = flow.snapshot();
        EXPECT_EQ(s["status"], "error") << c.name;
        EXPECT_EQ(s["failure"], c.failure) << c.name << ": " << s["error"];
        EXPECT_NE(s["error"].get<std::string>().find(c.error), std::string::npos)
            << c.name << ": " << s["error"];
        EXPECT_EQ(installedVersion(), "0.7.1") << c.name;
        EXPECT_EQ(besideTheInstallation(), before) << c.name;
        EXPECT_TRUE(counting.restarts.empty()) << c.name;
    }
}

TEST_F(UpdateFlowTest, ManifestsThatDoNotParseAreRefused) {
    struct Case {
        const char* name;
        std::string text;
        const char* error;
    };
    // Each text gets one step further than the one before: it parses, has a version, has
    // platforms, has an entry for this platform. The last entry uses the current platform key,
    // because otherwise the lookup would fail before the address is looked at.
    const Case cases[] = {
        {"not-json", "{\"version\": \"0.8.0\",", "not a JSON object"},
        {"no-version", R"({"notes": "x", "platforms": {}})", "has no version"},
        {"no-platforms", R"({"version": "0.8.0"})", "has no platforms"},
        {"no-entry",
         R"({"version": "0.8.0", "platforms": {"windows-x86_64": {"url": "https://x", "signature": "x"}}})",
         "no entry for linux-"},
        {"http-archive",
         R"({"version": "0.8.0", "platforms": {")" + currentPlatformKey() +
             R"(": {"url": "http://updates.example.test/a.tar.gz", "signature": "x"}}})",
         "not https"},
    };
    for (const auto& c : cases) {
        manifestUrl = host().publishRaw(c.name, c.text);
        test::run(store->check(false));
        EXPECT_EQ(state()["status"], "error") << c.name;
        EXPECT_EQ(state()["failure"], "badManifest") << c.name;
        EXPECT_NE(state()["error"].get<std::string>().find(c.error), std::string::npos)
            << c.name << ": " << state()["error"];
    }
    // Nothing is published under this path, so the host answers 404. That counts as "unreachable"
    // and not as a bad manifest.
    manifestUrl = host().baseUrl() + "/missing/latest.json";
    test::run(store->check(false));
    EXPECT_EQ(state()["failure"], "unreachable");
    EXPECT_NE(state()["error"].get<std::string>().find("HTTP 404"), std::string::npos) << state()["error"];
}

TEST_F(UpdateFlowTest, GoodUpdateReplacesTheInstallationAndRestartsIntoIt) {
    // The second round installs over the result of the first, so the installation goes from 0.7.1
    // to 0.8.0 to 0.9.0 and each round also covers one form of signature.
    for (auto signing : {UpdateHost::Signing::Prehashed, UpdateHost::Signing::Legacy}) {
        const std::string version = signing == UpdateHost::Signing::Legacy ? "0.9.0" : "0.8.0";
        manifestUrl = host().publish("good-" + version, {version, "", signing});
        // Removes the report of the round before. Otherwise the check that nothing has started yet
        // would read "0.8.0\n" in the second round.
        QFile::remove(QString::fromStdString(dataDir + "/started-version"));
        RunningInstance running;
        bool quit = false;
        app::SystemProcess restarter(
            {"--data-dir", QString::fromStdString(dataDir)}, [&] { quit = true; },
            running.process.processId());
        UpdateStore flow(UpdateStoreDeps{updater, settings, restarter, "0.7.1", installDir, {}});

        test::run(flow.check(false));
        test::run(flow.apply());
        ASSERT_NE(flow.snapshot()["status"], "error") << flow.snapshot()["error"];
        EXPECT_TRUE(quit);
        EXPECT_EQ(installedVersion(), version);
        // The previous version stays beside the new one until the new one has started.
        EXPECT_EQ(test::readFile(previousInstallPath(installDir) + "/VERSION"),
                  signing == UpdateHost::Signing::Legacy ? "0.8.0" : "0.7.1");
        // While the old instance runs, the new one must not start: give a wrong early start time to show.
        (void)test::waitUntil([] { return false; }, 300);
        EXPECT_EQ(startedVersions(), "");
        // Closing the child's input ends it, which is what the new version has been waiting for.
        running.end();
        // The new version starts, reports it, and the watcher then removes the previous copy.
        ASSERT_TRUE(test::waitUntil(
            [&] {
                // Both conditions are waited for together, because the previous copy goes after
                // the report and could still be there when the report appears.
                return startedVersions() == version + "\n" &&
                       !QFileInfo::exists(QString::fromStdString(previousInstallPath(installDir)));
            },
            10000))
            << "started: " << startedVersions();
        EXPECT_EQ(running.process.state(), QProcess::NotRunning);
        EXPECT_EQ(installedVersion(), version);
        // A start that worked leaves no record of a failed update, so this version is not blocked
        // later.
        EXPECT_FALSE(failedUpdate(installDir));
    }
    // Nothing of the unpacking is left beside the installation.
    EXPECT_EQ(besideTheInstallation(), (QStringList{"Lumetra", "data"}));
}

TEST_F(UpdateFlowTest, CoreThatCannotStartIsRolledBackAndNeverInstalledAgain) {
    manifestUrl = host().publish("cannot-start", {"0.8.0", "", UpdateHost::Signing::Prehashed, false, "", "",
                                                  UpdateHost::Core::Fails});
    // With all three settings on, the launch check below downloads, installs and asks for the
    // restart without a separate apply().
    settingsOf(true, true, true);
    RunningInstance running;
    app::SystemProcess restarter({"--data-dir", QString::fromStdString(dataDir)}, {},
                                 running.process.processId());
    UpdateStore flow(UpdateStoreDeps{updater, settings, restarter, "0.7.1", installDir, {}});
    test::run(flow.check(true));
    // The new version is in place before anyone knows whether it can start, since its launch is
    // held back until the running instance ends.
    ASSERT_EQ(installedVersion(), "0.8.0") << flow.snapshot()["error"];
    running.end();

    // The new core exits at once: the previous copy is put back and started, and it is the old version that
    // runs.
    ASSERT_TRUE(test::waitUntil([&] { return startedVersions() == "0.7.1\n"; }, 10000))
        << "started: " << startedVersions();
    EXPECT_EQ(installedVersion(), "0.7.1");
    EXPECT_EQ(besideTheInstallation(), (QStringList{"Lumetra", "data"}));

    // The version put back says so, in the dialog until it is closed, and once through the notice.
    CountingProcess counting;
    // Plays the old version after it has been started again: a new store on the same folder has
    // nothing but the record on disk to learn about the rollback from.
    UpdateStore restored(UpdateStoreDeps{updater, settings, counting, "0.7.1", installDir, {}});
    auto rolledBack = [](const json& s, bool prompt) {
        EXPECT_EQ(s["status"], "error");
        EXPECT_EQ(s["failure"], "cannotStart");
        EXPECT_EQ(s["version"], "0.8.0");
        EXPECT_EQ(s["error"], "the update to 0.8.0 could not start and Lumetra went back to 0.7.1");
        EXPECT_EQ(s["shouldPrompt"], prompt);
    };
    rolledBack(restored.snapshot(), true);
    EXPECT_EQ(restored.takeRollbackNotice(), std::optional<std::string>("0.8.0"));
    // Taking the notice uses it up, but the error in the snapshot stays until it is dismissed.
    EXPECT_EQ(restored.takeRollbackNotice(), std::nullopt);

    // The host still serves 0.8.0 and installing is automatic: it is neither downloaded nor installed again,
    // at this start or the next, and the reason stays in Settings.
    const std::size_t archiveRequests = requestsFor("cannot-start");
    test::run(restored.check(true));
    rolledBack(restored.snapshot(), true);
    restored.dismiss();
    EXPECT_EQ(restored.snapshot()["shouldPrompt"], false);
    UpdateStore next(UpdateStoreDeps{updater, settings, counting, "0.7.1", installDir, {}});
    // Once dismissed, the failure is no longer shown at the start. It comes back when a check
    // finds 0.8.0 again, this time without a prompt.
    EXPECT_EQ(next.snapshot()["status"], "idle");
    EXPECT_EQ(next.takeRollbackNotice(), std::nullopt);
    test::run(next.check(true));
    rolledBack(next.snapshot(), false);
    test::run(next.check(false));
    rolledBack(next.snapshot(), false);
    test::run(next.apply());
    // The checks are one by "restored" and two by "next", each fetching the manifest. The apply()
    // after them adds no request, because the version is known to fail.
    EXPECT_EQ(requestsFor("cannot-start"), archiveRequests + 3); // three manifests, no archive
    EXPECT_TRUE(counting.restarts.empty());
    EXPECT_EQ(installedVersion(), "0.7.1");
    // A newer release is an update again.
    manifestUrl = host().publish("after-failure", {"0.8.1", ""});
    test::run(next.check(false));
    // The block belongs to version 0.8.0 and not to updating as such, so 0.8.1 is offered and the
    // old failure is cleared.
    EXPECT_EQ(next.snapshot()["status"], "available");
    EXPECT_EQ(next.snapshot()["failure"], nullptr);
}

TEST_F(UpdateFlowTest, SecondInstallWhileTheFirstRunsChangesNothing) {
    CountingProcess counting;
    manifestUrl = host().publish("double", {"0.8.0", ""});
    UpdateStore flow(UpdateStoreDeps{updater, settings, counting, "0.7.1", installDir, {}});
    test::run(flow.check(false));
    // Downloading first means that both calls below start from a finished download and compete for
    // the installation alone.
    ASSERT_TRUE(test::run(flow.download()));
    auto first = flow.apply();
    // Called before the first has been run to its end, so it has to notice that an install is
    // already under way.
    auto second = flow.apply();
    test::run(std::move(first));
    test::run(std::move(second));
    ASSERT_EQ(counting.restarts.size(), 1u);
    // The previous version's launcher, from its kept copy, watches the new one start.
    EXPECT_EQ(counting.restarts[0],
              (QStringList{QString::fromStdString(previousInstallPath(installDir) + "/bin/lumetra"),
                           "--finish-update", QString::fromStdString(installDir), "0.8.0", "60"}));
    EXPECT_EQ(installedVersion(), "0.8.0");
    // A second install would have moved 0.8.0 into the kept copy, and the way back to 0.7.1 would
    // be lost.
    EXPECT_EQ(test::readFile(previousInstallPath(installDir) + "/VERSION"), "0.7.1");
}

TEST_F(UpdateFlowTest, RestartThatFailsPutsThePreviousVersionBack) {
    struct FailingProcess : app::Process {
        void restart(const QStringList&) override {
            // Thrown after the new version has been put in place, so the store has to undo the
            // swap itself; no watcher is running that could do it.
            throw std::runtime_error("could not start the new version of Lumetra");
        }
    } failing;
    manifestUrl = host().publish("restart-fails", {"0.8.0", ""});
    UpdateStore flow(UpdateStoreDeps{updater, settings, failing, "0.7.1", installDir, {}});
    test::run(flow.check(false));
    test::run(flow.apply());
    EXPECT_EQ(flow.snapshot()["status"], "error");
    // The text of the exception reaches the user unchanged, while the failure code is the same as
    // for a version that starts and fails.
    EXPECT_EQ(flow.snapshot()["error"], "could not start the new version of Lumetra");
    EXPECT_EQ(flow.snapshot()["failure"], "cannotStart");
    EXPECT_EQ(installedVersion(), "0.7.1");
}

TEST_F(UpdateFlowTest, CopyThatCannotReplaceItselfOnlyChecks) {
    manifestUrl = host().publish("not-installed", {"0.8.0", ""});
    settingsOf(true, true, true);
    CountingProcess counting;
    // The empty installation path stands for a copy that cannot replace itself, for example one
    // run from a build folder.
    UpdateStore build(UpdateStoreDeps{updater, settings, counting, "0.7.1", "", {}});
    EXPECT_EQ(build.snapshot()["canInstall"], false);
    // The launch check finds the update and says so, but downloads nothing and offers nothing.
    test::run(build.check(true));
    EXPECT_EQ(build.snapshot()["status"], "available");
    EXPECT_EQ(build.snapshot()["version"], "0.8.0");
    EXPECT_EQ(build.snapshot()["shouldPrompt"], false);
    // Refused before any request. The launch check above skipped the download for the same reason,
    // although automatic download is on.
    EXPECT_FALSE(test::run(build.download()));
    test::run(build.apply());
    EXPECT_EQ(build.snapshot()["status"], "error");
    EXPECT_EQ(build.snapshot()["failure"], "cannotReplace");
    EXPECT_EQ(requestsFor("not-installed"), 1u); // the manifest only
    EXPECT_TRUE(counting.restarts.empty());
}

TEST(UpdateWatchTest, NewVersionThatNeverReportsItsStartIsEndedAndTheOldOneRunsAgain) {
    test::ScratchDir scratch;
    const std::string installDir = scratch.file("Lumetra");
    const std::string dataDir = scratch.file("data");
    QDir().mkpath(QString::fromStdString(dataDir));
    // The state right after an install: the new version in place, the previous one kept beside it.
    UpdateHost::writeInstallation(installDir, "0.8.0", {}, UpdateHost::Core::Hangs);
    // This copy supplies the launcher that acts as the watcher as well as the version to go back
    // to.
    UpdateHost::writeInstallation(previousInstallPath(installDir), "0.7.1");

    QProcess watcher;
    // The watcher is started directly, with the same leading arguments as the store's restart
    // command, so this test needs neither a store nor a download.
    watcher.start(QString::fromStdString(previousInstallPath(installDir) + "/bin/lumetra"),
                  {"--finish-update", QString::fromStdString(installDir), "0.8.0", "3", "--data-dir",
                   QString::fromStdString(dataDir)});
    // It ends once the previous version, which it becomes, has started and ended.
    ASSERT_TRUE(watcher.waitForFinished(20000));
    EXPECT_EQ(watcher.exitCode(), 0) << watcher.readAllStandardError().toStdString();
    EXPECT_EQ(test::readFile(installDir + "/VERSION"), "0.7.1");
    EXPECT_EQ(test::readFile(dataDir + "/started-version"), "0.7.1\n");
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(previousInstallPath(installDir))));
    const auto failed = failedUpdate(installDir);
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->version, "0.8.0");
    // No store has been opened on this installation since the rollback, so the notice is still
    // waiting to be shown.
    EXPECT_FALSE(failed->reported);
    // The version that hung was ended.
    const pid_t hung = QString::fromStdString(test::readFile(dataDir + "/hung-pid")).trimmed().toInt();
    // toInt() gives 0 for text that is not a number, and kill() with 0 would address the test's
    // own process group. The check makes sure that a real process id is asked about.
    ASSERT_GT(hung, 0);
    // Signal 0 sends nothing and just tests whether the process can be signalled, so a result
    // other than 0 shows that it is gone.
    EXPECT_NE(::kill(hung, 0), 0);
}

TEST_F(UpdateFlowTest, APackageManagedCopyFindsAnUpdateButNeverDownloadsIt) {
    manifestUrl = host().publish("packaged", {"0.8.0", ""});
    settingsOf(true, true, true);
    // The final true marks the copy as managed by the system's package manager; the empty path
    // means there is no folder to replace.
    UpdateStore packaged(UpdateStoreDeps{updater, settings, process, "0.7.1", "", {}, true});
    test::run(packaged.check(true));
    EXPECT_EQ(packaged.snapshot()["status"], "available");
    EXPECT_EQ(packaged.snapshot()["version"], "0.8.0");
    EXPECT_EQ(packaged.snapshot()["packageManaged"], true);
    EXPECT_EQ(packaged.snapshot()["shouldPrompt"], false);
    EXPECT_FALSE(test::run(packaged.download()));
    test::run(packaged.apply());
    // apply() leaves the status alone here, whereas a copy that merely has no installation folder
    // ends in the "cannotReplace" error.
    EXPECT_EQ(packaged.snapshot()["status"], "available");
    EXPECT_FALSE(quitAsked);
    std::size_t archives = 0;
    for (const auto& path : host().requests())
        archives +=
            path.find("/packaged/") != std::string::npos && path.find("latest.json") == std::string::npos;
    EXPECT_EQ(requestsFor("packaged"), 1u);
    EXPECT_EQ(archives, 0u);
    // The fixture's store is built without the flag, which shows that it is off unless given.
    EXPECT_EQ(state()["packageManaged"], false);
}

TEST(InstallationTest, OnlyTheSystemsOwnFoldersArePackageManaged) {
    // The path is matched by whole folder names, so "/usrx" is not "/usr", and "/usr/local" is
    // left out although it lies inside. The entry with ".." holds that such steps are resolved
    // before the comparison.
    const std::vector<std::pair<std::string, bool>> cases{
        {"/usr/lib/lumetra", true},
        {"/usr/bin", true},
        {"/usr/lib/lumetra/../lumetra", true},
        {"/usr/local/lib/lumetra", false},
        {"/usr/local", false},
        {"/usrx/lib/lumetra", false},
        {"/home/ann/lumetra/build/bin", false},
        {"/opt/Lumetra/bin", false},
    };
    for (const auto& [dir, managed] : cases)
        EXPECT_EQ(packageManaged(dir), managed) << dir;
}

TEST(InstallationTest, OnlyAMarkedDirectoryWithTheCoreAndItsViewHostIsAnInstallation) {
    test::ScratchDir scratch;
    UpdateHost::writeInstallation(scratch.file("app"), "1.0.0");
    // Takes the folder of the program and returns the folder above it. The expected path is made
    // canonical because the scratch folder may be reached through a link, which would make a plain
    // text comparison fail.
    EXPECT_EQ(installationOf(scratch.file("app/bin")),
              QDir(QString::fromStdString(scratch.file("app"))).canonicalPath().toStdString());
    // Without the keeper (made by an older archive): still replaceable, so that an update can bring it.
    UpdateHost::writeInstallation(scratch.file("no-keeper"), "1.0.0", "bin/lumetra-clipboard-keeper");
    EXPECT_NE(installationOf(scratch.file("no-keeper/bin")), "");
    int n = 0;
    // Each of these files is required by itself: the installation is complete except for one, and
    // the answer is then the empty path, which the store takes as "cannot install".
    for (const char* missing : {".lumetra-app", "bin/lumetra-view", "bin/lumetra"}) {
        const std::string dir = scratch.file("incomplete-" + std::to_string(++n));
        UpdateHost::writeInstallation(dir, "1.0.0");
        // Without this check a wrong file name would leave the installation complete, and the
        // failure below would point at installationOf() instead.
        ASSERT_TRUE(QFile::remove(QString::fromStdString(dir + "/" + missing))) << missing;
        EXPECT_EQ(installationOf(dir + "/bin"), "") << "without " << missing;
    }
}

} // namespace
