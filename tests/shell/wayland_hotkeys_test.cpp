// How the hotkeys reach the app on a Wayland desktop: through the desktop's shortcut portal (the emulator in
// testing/portal/ on a private session bus), or, where it is missing or refuses, through the compositor's
// bindings; and GNOME's custom shortcuts written to a scratch keyfile, never to the user's settings.
#include "shell/platform/wayland/gnome_shortcuts.hpp"
#include "shell/platform/wayland/hotkey_delivery.hpp"
#include "shell/platform/wayland/portal_shortcuts.hpp"
#include "tests/support/test_support.hpp"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusReply>
#include <QProcess>
#include <glib.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace lumetra::shell::wayland_backend;
using lumetra::test::ScratchDir;
using lumetra::test::waitUntil;

namespace {

// A session bus of the test's own, with nothing to start on demand, and the portal emulator on it.
class PrivateBus {
public:
    // Writes the bus configuration into the scratch directory, starts the daemon and connects to
    // it. The daemon prints its address on standard output, so reading that line both waits for
    // the daemon and tells where to connect.
    explicit PrivateBus(const ScratchDir& dir) {
        lumetra::test::writeFile(dir.file("bus.conf"), R"(<busconfig><type>session</type>
<listen>unix:tmpdir=/tmp</listen><auth>EXTERNAL</auth>
<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/>
<allow own="*"/></policy></busconfig>)");
        daemon_.start(QStringLiteral("dbus-daemon"),
                      {QStringLiteral("--nofork"), QStringLiteral("--print-address"),
                       QStringLiteral("--config-file=") + QString::fromStdString(dir.file("bus.conf"))});
        daemon_.waitForReadyRead(5000);
        address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
        // Qt keeps connections by name and hands back the existing one when a name is used again.
        // Counting up ("test-1", "test-2") gives each bus a connection of its own, which the tests
        // that build several buses in one process depend on.
        name_ = QStringLiteral("test-%1").arg(++count_);
        connection_ = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(address_, name_));
    }
    // The order matters: the emulator stops while its bus is still there, then our handle is
    // dropped before disconnectFromBus, since Qt closes a named connection only once no
    // QDBusConnection refers to it. The daemon goes last. Objects using connection() should be
    // gone by then, so the tests declare them after the bus.
    ~PrivateBus() {
        stopPortal();
        connection_.reset();
        QDBusConnection::disconnectFromBus(name_);
        daemon_.terminate();
        daemon_.waitForFinished(5000);
    }
    QDBusConnection& connection() { return *connection_; }

    void startPortal(const QStringList& options = {}) {
        auto env = QProcessEnvironment::systemEnvironment();
        // The emulator finds its bus through this variable. Without it, it would look for the
        // session bus of whoever runs the tests.
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address_);
        portal_.setProcessEnvironment(env);
        portal_.start(
            QStringLiteral("/usr/bin/python3"),
            QStringList{QString::fromStdString(lumetra::test::sourceDir() + "/testing/portal/portal.py")} +
                options);
        // A started process is not yet a portal: the wait ends when the service name has an owner
        // on the private bus, so calls made afterwards find it.
        ASSERT_TRUE(waitUntil([this] { return ready(); })) << portal_.readAllStandardError().toStdString();
    }
    // Does nothing when no emulator runs, so the destructor can call it for tests that never
    // started one.
    void stopPortal() {
        if (portal_.state() == QProcess::NotRunning)
            return;
        portal_.terminate();
        portal_.waitForFinished(5000);
    }
    // The emulator's control calls.
    nlohmann::json bindings() {
        // A failed control call gives an empty text, which parse() rejects with an exception, so
        // it cannot pass for a portal with no bindings.
        return nlohmann::json::parse(control(QStringLiteral("Bindings")).toStdString());
    }
    // Asks the emulator to send a signal for one shortcut id and returns the number it answers
    // with. The tests expect 1 for a bound shortcut and 0 when nothing is bound; a failed call
    // also gives 0.
    uint signal(const char* member, const char* id) {
        QDBusInterface c(kService, QStringLiteral("/dev/lumetra/test/portal"),
                         QStringLiteral("dev.lumetra.test.PortalControl"), *connection_);
        QDBusReply<uint> sent = c.call(QString::fromLatin1(member), QString::fromLatin1(id));
        return sent.isValid() ? sent.value() : 0;
    }

private:
    const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
    bool ready() { return connection_->interface()->isServiceRegistered(kService); }
    QString control(const QString& method) {
        QDBusInterface c(kService, QStringLiteral("/dev/lumetra/test/portal"),
                         QStringLiteral("dev.lumetra.test.PortalControl"), *connection_);
        QDBusReply<QString> r = c.call(method);
        return r.isValid() ? r.value() : QString();
    }
    static inline int count_ = 0;
    QProcess daemon_, portal_;
    QString address_, name_;
    std::unique_ptr<QDBusConnection> connection_;
};

std::string describe(const std::string& action) {
    return "Lumetra: " + action;
}

// All handlers append to one list, so the tests can check the order across actions as well as the
// events themselves, such as "lookup down" before "correct down".
struct Presses {
    std::vector<std::string> events;
    std::function<void(bool)> handler(const std::string& action) {
        return [this, action](bool pressed) { events.push_back(action + (pressed ? " down" : " up")); };
    }
};

const Session kSway{SessionType::Wayland, Desktop::Sway, true, "wayland-1", "", "sway"};

nlohmann::json hotkeyState(const char* correct, const char* lookup) {
    return {{"correct", correct}, {"lookup", lookup}};
}

} // namespace

TEST(PortalShortcuts, TriggersAreWrittenInThePortalsSyntax) {
    // Modifiers come out in a fixed order whatever the input order: Super+Shift+F5 becomes
    // SHIFT+LOGO+F5. A letter is lowered, a comma becomes its key name, and an accelerator without
    // a key gives an empty trigger.
    const std::pair<const char*, const char*> cases[] = {
        {"CommandOrControl+Shift+C", "CTRL+SHIFT+c"},
        {"Control+Alt+L", "CTRL+ALT+l"},
        {"Super+Shift+F5", "SHIFT+LOGO+F5"},
        {"Alt+,", "ALT+comma"},
        {"Shift+", ""},
    };
    for (const auto& [accelerator, trigger] : cases)
        EXPECT_EQ(portalTrigger(accelerator), trigger) << accelerator;
}

TEST(PortalShortcuts, BindsBothActionsAndDeliversTheirSignalsAsPressAndRelease) {
    ScratchDir dir;
    PrivateBus bus(dir);
    bus.startPortal();
    PortalShortcuts shortcuts(bus.connection(), describe);
    Presses presses;
    ASSERT_TRUE(
        shortcuts.registerActionShortcut("correct", "CommandOrControl+Shift+C", presses.handler("correct")));
    ASSERT_TRUE(
        shortcuts.registerActionShortcut("lookup", "CommandOrControl+Shift+E", presses.handler("lookup")));
    // The popup's Escape is kept, not bound through the portal.
    ASSERT_TRUE(
        shortcuts.registerShortcut("Escape", [&presses](bool) { presses.events.push_back("escape"); }));
    // Registering only returns that the request was taken. The portal's answer arrives through the
    // event loop, so the state has to be waited for.
    ASSERT_TRUE(waitUntil([&] { return shortcuts.status().state == PortalStatus::State::Bound; }));

    const auto bound = bus.bindings();
    // Two registrations made one after the other end in a single session that holds both actions,
    // not in one session each.
    ASSERT_EQ(bound.size(), 1u) << bound.dump();
    EXPECT_EQ(bound[0]["shortcuts"], nlohmann::json::parse(R"([
        {"id": "correct", "description": "Lumetra: correct", "preferred_trigger": "CTRL+SHIFT+c"},
        {"id": "lookup", "description": "Lumetra: lookup", "preferred_trigger": "CTRL+SHIFT+e"}])"));
    EXPECT_EQ(shortcuts.status().triggers,
              (std::map<std::string, std::string>{{"correct", "CTRL+SHIFT+c"}, {"lookup", "CTRL+SHIFT+e"}}));
    EXPECT_TRUE(shortcuts.isRegistered("Escape"));

    // lookup goes first although correct was registered first, so a delivery that went by position
    // instead of by id would show up here.
    ASSERT_EQ(bus.signal("Activate", "lookup"), 1u);
    ASSERT_EQ(bus.signal("Deactivate", "lookup"), 1u);
    ASSERT_EQ(bus.signal("Activate", "correct"), 1u);
    ASSERT_EQ(bus.signal("Deactivate", "correct"), 1u);
    ASSERT_TRUE(waitUntil([&] { return presses.events.size() >= 4; }));
    EXPECT_EQ(presses.events,
              (std::vector<std::string>{"lookup down", "lookup up", "correct down", "correct up"}));

    // The triggers come from what the portal reported and not from the settings passed in, hence
    // "CTRL+SHIFT+e" where the settings say "Control+Shift+E".
    const auto means = hotkeyDelivery(kSway, shortcuts.status(), nullptr,
                                      hotkeyState("Control+Shift+C", "Control+Shift+E"), "lumetra");
    EXPECT_EQ(means["means"], "portal");
    EXPECT_EQ(means["bound"], true);
    EXPECT_EQ(means["triggers"]["lookup"], "CTRL+SHIFT+e");
}

TEST(PortalShortcuts, AChangedHotkeyIsBoundInANewSessionAndACapturedOneIsSilent) {
    ScratchDir dir;
    PrivateBus bus(dir);
    bus.startPortal();
    PortalShortcuts shortcuts(bus.connection(), describe);
    Presses presses;
    ASSERT_TRUE(shortcuts.registerActionShortcut("correct", "Control+Shift+C", presses.handler("correct")));
    ASSERT_TRUE(shortcuts.registerActionShortcut("lookup", "Control+Shift+E", presses.handler("lookup")));
    // The first session must be bound before the change below, or the change could be taken up
    // into it and no second session would be seen.
    ASSERT_TRUE(waitUntil([&] { return bus.bindings().size() == 1; }));

    // As the Settings screen changes a hotkey: the new keys first, then the old ones given up.
    ASSERT_TRUE(shortcuts.registerActionShortcut("lookup", "Control+Alt+L", presses.handler("lookup")));
    // lookup already holds Control+Alt+L at this point, so giving up its former keys must leave
    // the action registered.
    shortcuts.unregisterShortcut("Control+Shift+E");
    ASSERT_TRUE(waitUntil([&] { return bus.bindings().size() == 2; }));
    ASSERT_TRUE(waitUntil([&] { return shortcuts.status().state == PortalStatus::State::Bound; }));
    const auto bound = bus.bindings();
    // The emulator goes on listing a closed session, so entry 0 is the old one and entry 1 its
    // replacement.
    EXPECT_TRUE(bound[0]["closed"].get<bool>()) << "the first session stays open";
    EXPECT_FALSE(bound[1]["closed"].get<bool>());
    // The new session carries both actions, the unchanged one included, because closing the old
    // session ended its bindings too.
    EXPECT_EQ(bound[1]["shortcuts"][1]["preferred_trigger"], "CTRL+ALT+l");
    EXPECT_EQ(bound[1]["shortcuts"][0]["preferred_trigger"], "CTRL+SHIFT+c");

    // While Settings captures new keys the hotkey is released: the binding stays, its signals are dropped.
    shortcuts.unregisterShortcut("Control+Shift+C");
    // The emulator still sends this one, as the result 1 shows; it is dropped on our side. The
    // lookup signal sent after it is the marker: once "lookup down" has arrived, the earlier
    // signal has been handled.
    ASSERT_EQ(bus.signal("Activate", "correct"), 1u);
    ASSERT_EQ(bus.signal("Activate", "lookup"), 1u);
    ASSERT_TRUE(waitUntil([&] { return !presses.events.empty(); }));
    ASSERT_TRUE(shortcuts.registerActionShortcut("correct", "Control+Shift+C", presses.handler("correct")));
    // Registered again, the action hears the release even though its press was dropped, so
    // "correct up" comes without a "correct down".
    ASSERT_EQ(bus.signal("Deactivate", "correct"), 1u);
    ASSERT_TRUE(waitUntil([&] { return presses.events.size() >= 2; }));
    EXPECT_EQ(presses.events, (std::vector<std::string>{"lookup down", "correct up"}));
    // Taking the same keys back binds nothing new.
    lumetra::test::waitUntil([] { return false; }, 200);
    EXPECT_EQ(bus.bindings().size(), 2u);
}

TEST(PortalShortcuts, SignalsFromAnotherPeerAreIgnored) {
    ScratchDir dir;
    PrivateBus bus(dir);
    bus.startPortal();
    PortalShortcuts shortcuts(bus.connection(), describe);
    Presses presses;
    ASSERT_TRUE(shortcuts.registerActionShortcut("correct", "Control+Shift+C", presses.handler("correct")));
    ASSERT_TRUE(waitUntil([&] { return shortcuts.status().state == PortalStatus::State::Bound; }));
    // The real session handle makes the forged signal match in everything but its sender.
    const std::string session = bus.bindings()[0]["session"];
    // Any client can send a signal with the portal's path and interface; only the portal's own count.
    auto forged = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/portal/desktop"),
                                             QStringLiteral("org.freedesktop.portal.GlobalShortcuts"),
                                             QStringLiteral("Activated"));
    forged << QVariant::fromValue(QDBusObjectPath(QString::fromStdString(session)))
           << QStringLiteral("correct") << qulonglong(1) << QVariantMap();
    ASSERT_TRUE(bus.connection().send(forged));
    // The genuine signal is a release and the forged one a press, so the list tells them apart:
    // "correct down" could only come from the forgery.
    ASSERT_EQ(bus.signal("Deactivate", "correct"), 1u);
    ASSERT_TRUE(waitUntil([&] { return !presses.events.empty(); }));
    // The condition is never true, so this just runs the event loop for 200 ms and gives an
    // unwanted event time to arrive.
    lumetra::test::waitUntil([] { return false; }, 200);
    EXPECT_EQ(presses.events, (std::vector<std::string>{"correct up"}));
}

TEST(PortalShortcuts, ARefusingOrMissingPortalLeavesTheCompositorToBindThem) {
    // Both codes must end the same way, and each pass builds its own bus and emulator so that
    // nothing carries over.
    for (const char* code : {"1", "2"}) {
        SCOPED_TRACE(code);
        ScratchDir dir;
        PrivateBus bus(dir);
        bus.startPortal({QStringLiteral("--refuse"), QString::fromLatin1(code)});
        PortalShortcuts shortcuts(bus.connection(), describe);
        Presses presses;
        // This succeeds even though the portal is going to refuse: the refusal comes later and
        // shows only in status().
        ASSERT_TRUE(
            shortcuts.registerActionShortcut("correct", "Control+Shift+C", presses.handler("correct")));
        ASSERT_TRUE(waitUntil([&] { return shortcuts.status().state == PortalStatus::State::Refused; }));
        EXPECT_NE(shortcuts.status().reason.find(std::string("response ") + code), std::string::npos)
            << shortcuts.status().reason;
        EXPECT_EQ(bus.signal("Activate", "correct"), 0u) << "nothing is bound";
        // With the portal out, the answer is a line for sway's configuration, built from the
        // settings: Control+Shift+C becomes "bindsym Ctrl+Shift+c", followed by the program and
        // "action correct".
        const auto means = hotkeyDelivery(kSway, shortcuts.status(), nullptr,
                                          hotkeyState("Control+Shift+C", "Control+Shift+E"), "lumetra");
        EXPECT_EQ(means["means"], "compositor");
        EXPECT_EQ(means["portal"], "refused");
        EXPECT_EQ(means["lines"][0], "bindsym Ctrl+Shift+c exec lumetra action correct");
    }
    ScratchDir dir;
    PrivateBus bus(dir);
    PortalShortcuts shortcuts(bus.connection(), describe);
    ASSERT_TRUE(shortcuts.registerActionShortcut("correct", "Control+Shift+C", [](bool) {}));
    // No emulator was started on this bus. There is no event to wait for, so the loop runs for 300
    // ms before the status is read.
    lumetra::test::waitUntil([] { return false; }, 300);
    EXPECT_EQ(shortcuts.status().state, PortalStatus::State::Absent);
    EXPECT_EQ(hotkeyDelivery(kSway, shortcuts.status(), nullptr,
                             hotkeyState("Control+Shift+C", "Control+Shift+E"), "lumetra")["portal"],
              "absent");
}

namespace {

// GNOME's list and our entries as the keyfile holds them.
struct Keyfile {
    // Reads the file once, so a test needs a new Keyfile after each change. A load error is
    // ignored and leaves the key file empty, and get() then returns empty strings.
    explicit Keyfile(const std::string& path) {
        file = g_key_file_new();
        g_key_file_load_from_file(file, path.c_str(), G_KEY_FILE_NONE, nullptr);
    }
    ~Keyfile() { g_key_file_free(file); }
    // Returns the raw value, with the quotes of the stored text still in it, which is why the
    // expected strings below contain quotes. A missing group or key gives an empty string; the
    // copy GLib allocates is freed here.
    std::string get(const char* group, const char* key) const {
        gchar* v = g_key_file_get_value(file, group, key, nullptr);
        std::string out = v ? v : "";
        g_free(v);
        return out;
    }
    GKeyFile* file;
};

// These are keyfile group names, without outer slashes. The entries in GNOME's list are paths, so
// the tests add a slash at both ends when they compare.
constexpr const char* kList = "org/gnome/settings-daemon/plugins/media-keys";
constexpr const char* kCorrect =
    "org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/lumetra-correct";
constexpr const char* kLookup =
    "org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/lumetra-lookup";
constexpr const char* kTheirs = "org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/custom0";

} // namespace

TEST(GnomeShortcuts, BindingsAreWrittenInGnomesSyntax) {
    // Letters are lowered while F5 keeps its case, and an accelerator without a key gives an empty
    // binding.
    const std::pair<const char*, const char*> cases[] = {
        {"CommandOrControl+Shift+C", "<Control><Shift>c"},
        {"Control+Alt+L", "<Control><Alt>l"},
        {"Super+F5", "<Super>F5"},
        {"Control+", ""},
    };
    for (const auto& [accelerator, binding] : cases)
        EXPECT_EQ(gnomeBinding(accelerator), binding) << accelerator;
}

TEST(GnomeShortcuts, AddsFollowsAndRemovesOnlyItsOwnEntries) {
    ScratchDir dir;
    const std::string path = dir.file("keyfile");
    // The user's own custom shortcut, there before.
    lumetra::test::writeFile(
        path, std::string("[") + kList + "]\ncustom-keybindings=['/" + kTheirs + "/']\n\n[" + kTheirs +
                  "]\nname='Terminal'\ncommand='x-terminal-emulator'\nbinding='<Super>t'\n");
    GnomeShortcuts gnome([](const std::string& action) { return "Lumetra " + action; }, path);
    ASSERT_TRUE(gnome.available()) << "GNOME's shortcut schemas are not installed";
    EXPECT_FALSE(gnome.added());
    // Not added yet: a hotkey change writes nothing.
    ASSERT_TRUE(gnome.follow({{"correct", "Control+Shift+C"}, {"lookup", "Control+Shift+E"}}, "lumetra"));
    EXPECT_FALSE(gnome.added());

    // The program is passed already quoted for a shell, because its path has a space. It goes into
    // the command as it stands, with " action correct" after it.
    ASSERT_TRUE(
        gnome.add({{"correct", "Control+Shift+C"}, {"lookup", "Control+Shift+E"}}, "'/opt/my apps/lumetra'"));
    EXPECT_TRUE(gnome.added());
    {
        Keyfile k(path);
        // The user's entry keeps its place at the front and ours are appended.
        EXPECT_EQ(k.get(kList, "custom-keybindings"),
                  std::string("['/") + kTheirs + "/', '/" + kCorrect + "/', '/" + kLookup + "/']");
        EXPECT_EQ(k.get(kCorrect, "name"), "'Lumetra correct'");
        // The value contains single quotes itself, so it is stored in double quotes. The plain
        // command checked further down is stored in single ones.
        EXPECT_EQ(k.get(kCorrect, "command"), "\"'/opt/my apps/lumetra' action correct\"");
        EXPECT_EQ(k.get(kCorrect, "binding"), "'<Control><Shift>c'");
        EXPECT_EQ(k.get(kLookup, "binding"), "'<Control><Shift>e'");
    }

    // A hotkey changed in Settings follows; adding again does not list ours twice.
    ASSERT_TRUE(gnome.follow({{"correct", "Control+Shift+C"}, {"lookup", "Control+Alt+L"}}, "lumetra"));
    ASSERT_TRUE(gnome.add({{"correct", "Control+Shift+C"}, {"lookup", "Control+Alt+L"}}, "lumetra"));
    {
        Keyfile k(path);
        EXPECT_EQ(k.get(kLookup, "binding"), "'<Control><Alt>l'");
        EXPECT_EQ(k.get(kLookup, "command"), "'lumetra action lookup'");
        EXPECT_EQ(k.get(kList, "custom-keybindings"),
                  std::string("['/") + kTheirs + "/', '/" + kCorrect + "/', '/" + kLookup + "/']");
    }

    ASSERT_TRUE(gnome.remove());
    EXPECT_FALSE(gnome.added());
    Keyfile k(path);
    EXPECT_EQ(k.get(kList, "custom-keybindings"), std::string("['/") + kTheirs + "/']");
    // Empty means that the key is gone: removing clears our entry's own values as well as its
    // place in the list.
    EXPECT_EQ(k.get(kCorrect, "binding"), "");
    EXPECT_EQ(k.get(kTheirs, "name"), "'Terminal'");
    EXPECT_EQ(k.get(kTheirs, "command"), "'x-terminal-emulator'");
    EXPECT_EQ(k.get(kTheirs, "binding"), "'<Super>t'");
}

TEST(GnomeShortcuts, SettingsOffersThemOnlyOnGnomeWithoutAPortal) {
    ScratchDir dir;
    GnomeShortcuts gnome([](const std::string& action) { return action; }, dir.file("keyfile"));
    const Session onGnome{SessionType::Wayland, Desktop::Gnome, true, "wayland-0", "wayland", "GNOME"};
    const auto state = hotkeyState("Control+Shift+C", "Control+Shift+E");
    // A default portal status stands for a desktop where no portal has bound anything.
    auto means = hotkeyDelivery(onGnome, {}, &gnome, state, "lumetra");
    EXPECT_EQ(means["means"], "compositor");
    EXPECT_EQ(means["gnome"], nlohmann::json({{"added", false}}));
    EXPECT_EQ(means["commands"], nlohmann::json({"lumetra action correct", "lumetra action lookup"}));
    ASSERT_TRUE(gnome.add({{"correct", "Control+Shift+C"}, {"lookup", "Control+Shift+E"}}, "lumetra"));
    // The answer is read from the entries behind the pointer, so "added" turns true as soon as
    // add() has written them.
    EXPECT_EQ(hotkeyDelivery(onGnome, {}, &gnome, state, "lumetra")["gnome"]["added"], true);
    // Where the portal took the hotkeys, or on another desktop, GNOME's shortcuts are not offered.
    EXPECT_FALSE(hotkeyDelivery(onGnome, {PortalStatus::State::Bound, {}, {}}, &gnome, state, "lumetra")
                     .contains("gnome"));
    // The entries are still added at this point, so it is the desktop alone that keeps them out of
    // the answer.
    EXPECT_FALSE(hotkeyDelivery(kSway, {}, &gnome, state, "lumetra").contains("gnome"));
}
