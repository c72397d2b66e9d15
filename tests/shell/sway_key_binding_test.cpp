// A key bound for a while on sway, against a stand-in for sway's IPC socket: the frames sent, the binding
// reports that are and are not ours, and the key given back.
#include "shell/platform/wayland/compositor_shortcuts.hpp"
#include "support/test_support.hpp"

#include <QLocalServer>
#include <QLocalSocket>
#include <cstring>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace lumetra;
using namespace lumetra::shell::wayland_backend;

namespace {

constexpr quint32 kRunCommand = 0;
constexpr quint32 kSubscribe = 2;
constexpr quint32 kGetBindingState = 12;
constexpr quint32 kBindingEvent = 0x80000005;

QByteArray frame(quint32 type, const std::string& payload) {
    QByteArray out("i3-ipc", 6);
    const auto length = static_cast<quint32>(payload.size());
    out.append(reinterpret_cast<const char*>(&length), 4);
    out.append(reinterpret_cast<const char*>(&type), 4);
    out.append(payload.data(), static_cast<qsizetype>(payload.size()));
    return out;
}

// Takes one connection, reads whole frames from it and answers the binding state with `mode`.
struct FakeSway {
    std::string mode = "default";
    test::ScratchDir dir;
    QLocalServer server;
    QLocalSocket* client = nullptr;
    QByteArray in;
    std::vector<std::pair<quint32, std::string>> received;

    FakeSway() {
        server.listen(QString::fromStdString(dir.file("sway-ipc.sock")));
        QObject::connect(&server, &QLocalServer::newConnection, [this] {
            client = server.nextPendingConnection();
            QObject::connect(client, &QLocalSocket::readyRead, [this] { read(); });
        });
    }
    QString path() const { return server.fullServerName(); }
    void read() {
        in.append(client->readAll());
        while (in.size() >= 14) {
            quint32 length = 0, type = 0;
            std::memcpy(&length, in.constData() + 6, 4);
            std::memcpy(&type, in.constData() + 10, 4);
            if (in.size() < 14 + static_cast<qsizetype>(length))
                return;
            received.emplace_back(type, in.mid(14, length).toStdString());
            in.remove(0, 14 + length);
            if (type == kGetBindingState)
                write(frame(kGetBindingState, nlohmann::json{{"name", mode}}.dump()));
        }
    }
    void write(const QByteArray& bytes) {
        client->write(bytes);
        client->flush();
    }
    static QByteArray bindingRan(const std::string& command) {
        return frame(kBindingEvent,
                     nlohmann::json{{"change", "run"}, {"binding", {{"command", command}}}}.dump());
    }
};

} // namespace

TEST(SwayKeyBinding, EscapeIsSwaysWhileRegisteredAndOnlyOurBindingPressesIt) {
    FakeSway sway;
    CompositorShortcuts shortcuts(sway.path());
    EXPECT_TRUE(shortcuts.bindsKeysForAWhile());

    // The application's actions stay with the user's configuration.
    ASSERT_TRUE(shortcuts.registerActionShortcut("correct", "Control+Shift+C", [](bool) {}).ok());
    QCoreApplication::processEvents();
    EXPECT_TRUE(sway.received.empty());

    std::vector<bool> delivered;
    ASSERT_TRUE(
        shortcuts.registerShortcut("Escape", [&](bool pressed) { delivered.push_back(pressed); }).ok());
    using Sent = std::vector<std::pair<quint32, std::string>>;
    ASSERT_TRUE(test::waitUntil([&] { return sway.received.size() == 3; }));
    EXPECT_EQ(sway.received, (Sent{{kSubscribe, R"(["binding"])"},
                                   {kGetBindingState, ""},
                                   {kRunCommand, "bindsym --no-warn Escape nop lumetra Escape"}}));

    // A reply, the user's own binding, then ours split across two writes: one press and its release.
    sway.write(frame(kRunCommand, R"([{"success": true}])"));
    sway.write(FakeSway::bindingRan("exec foot"));
    const QByteArray ours = FakeSway::bindingRan("nop lumetra Escape");
    sway.write(ours.left(9));
    QCoreApplication::processEvents();
    EXPECT_TRUE(delivered.empty());
    sway.write(ours.mid(9));
    ASSERT_TRUE(test::waitUntil([&] { return delivered.size() == 2; }));
    EXPECT_EQ(delivered, (std::vector<bool>{true, false}));

    // Given back: unbound in sway, and a late report presses nothing (a report for another key, sent after
    // it, shows it was read).
    shortcuts.unregisterShortcut("Escape");
    EXPECT_FALSE(shortcuts.isRegistered("Escape"));
    ASSERT_TRUE(test::waitUntil([&] { return sway.received.size() == 4; }));
    EXPECT_EQ(sway.received.back(), (std::pair<quint32, std::string>{kRunCommand, "unbindsym Escape"}));
    int f5 = 0;
    ASSERT_TRUE(shortcuts.registerShortcut("F5", [&](bool pressed) { f5 += pressed; }).ok());
    ASSERT_TRUE(test::waitUntil([&] { return sway.received.size() == 6; }));
    sway.write(ours);
    sway.write(FakeSway::bindingRan("nop lumetra F5"));
    ASSERT_TRUE(test::waitUntil([&] { return f5 == 1; }));
    EXPECT_EQ(delivered.size(), 2u);
}

TEST(SwayKeyBinding, InAModeOfTheUsersOwnTheKeyIsLeftToSway) {
    FakeSway sway;
    sway.mode = "resize";
    CompositorShortcuts shortcuts(sway.path());
    ASSERT_TRUE(shortcuts.registerShortcut("Escape", [](bool) {}).ok());
    ASSERT_TRUE(test::waitUntil([&] { return sway.received.size() == 2; }));
    // Asked again once back in the default mode: the first, left alone, is never bound nor unbound.
    shortcuts.unregisterShortcut("Escape");
    sway.mode = "default";
    ASSERT_TRUE(shortcuts.registerShortcut("Escape", [](bool) {}).ok());
    ASSERT_TRUE(test::waitUntil([&] { return sway.received.size() == 4; }));
    using Sent = std::vector<std::pair<quint32, std::string>>;
    EXPECT_EQ(sway.received, (Sent{{kSubscribe, R"(["binding"])"},
                                   {kGetBindingState, ""},
                                   {kGetBindingState, ""},
                                   {kRunCommand, "bindsym --no-warn Escape nop lumetra Escape"}}));
}

TEST(SwayKeyBinding, WithoutSwayAKeyIsOnlyKept) {
    CompositorShortcuts shortcuts;
    EXPECT_FALSE(shortcuts.bindsKeysForAWhile());
    ASSERT_TRUE(shortcuts.registerShortcut("Escape", [](bool) {}).ok());
    EXPECT_TRUE(shortcuts.isRegistered("Escape"));

    // A socket that nothing listens on: the binding fails and nothing is kept.
    test::ScratchDir dir;
    CompositorShortcuts gone(QString::fromStdString(dir.file("sway-ipc.sock")));
    EXPECT_FALSE(gone.registerShortcut("Escape", [](bool) {}).ok());
    EXPECT_FALSE(gone.isRegistered("Escape"));
}
