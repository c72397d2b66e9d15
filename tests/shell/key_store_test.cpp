#include "core/app/api_key.hpp"
#include "core/base/uuid.hpp"
#include "shell/platform/linux/key_store.hpp"
#include "support/test_support.hpp"

#include <QProcess>
#include <QStandardPaths>
#include <cstdlib>
#include <gtest/gtest.h>

using lumetra::shell::linux_backend::SecretServiceKeyStore;
using lumetra::test::run;

namespace {

// These tests write to the Secret Service of the session; only the private test session may be used.
bool inTestSession() {
    return std::getenv("LUMETRA_IN_DESKTOP_SESSION") != nullptr;
}

// The secret as another Secret Service client sees it, to prove the item really lives in the keyring.
std::optional<std::string> lookupWithSecretTool(const std::string& service, const std::string& account) {
    const QString tool = QStandardPaths::findExecutable("secret-tool");
    if (tool.isEmpty())
        return std::nullopt;
    QProcess process;
    process.start(
        tool, {"lookup", "server", QString::fromStdString(service), "user", QString::fromStdString(account)});
    if (!process.waitForFinished(10000) || process.exitCode() != 0)
        return std::nullopt;
    return process.readAllStandardOutput().toStdString();
}

} // namespace

TEST(SecretServiceKeyStore, MissingItemThenWriteReadAndReplace) {
    if (!inTestSession())
        GTEST_SKIP() << "needs the private keyring of scripts/desktop-session";
    SecretServiceKeyStore store;
    const std::string service = "lumetra-test-" + lumetra::newUuid();

    auto missing = run(store.read(service, "api-key"));
    ASSERT_TRUE(missing.ok()) << missing.error();
    EXPECT_FALSE(missing.value().has_value());

    const std::string secret = "  sk-or-v1-ключ \t";
    ASSERT_TRUE(run(store.write(service, "api-key", secret)).ok());
    auto read = run(store.read(service, "api-key"));
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(read.value(), secret);
    EXPECT_EQ(lookupWithSecretTool(service, "api-key"), secret);

    ASSERT_TRUE(run(store.write(service, "api-key", "second")).ok());
    EXPECT_EQ(run(store.read(service, "api-key")).value(), "second");
    EXPECT_FALSE(run(store.read(service, "other-account")).value().has_value());

    ASSERT_TRUE(run(store.write(service, "api-key", "")).ok());
    EXPECT_EQ(run(store.read(service, "api-key")).value(), "");
}

// The Secret Service library keeps every lookup's reply for the rest of the process, so an item is looked up
// once: later reads answer from what was read or written, and a change made in the keyring's own tools is
// seen by the next start (a new store).
TEST(SecretServiceKeyStore, LooksAnItemUpOnce) {
    if (!inTestSession())
        GTEST_SKIP() << "needs the private keyring of scripts/desktop-session";
    const std::string service = "lumetra-test-" + lumetra::newUuid();
    const auto storeWithSecretTool = [&service](const std::string& secret) {
        QProcess process;
        process.start(QStandardPaths::findExecutable("secret-tool"),
                      {"store", "--label=test", "xdg:schema", "org.qt.keychain", "server",
                       QString::fromStdString(service), "user", "api-key", "type", "plaintext"});
        process.write(secret.c_str());
        process.closeWriteChannel();
        return process.waitForFinished(10000) && process.exitCode() == 0;
    };
    ASSERT_TRUE(storeWithSecretTool("first"));
    SecretServiceKeyStore store;
    EXPECT_EQ(run(store.read(service, "api-key")).value(), "first");
    ASSERT_TRUE(storeWithSecretTool("changed elsewhere"));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(run(store.read(service, "api-key")).value(), "first");
    EXPECT_EQ(run(SecretServiceKeyStore().read(service, "api-key")).value(), "changed elsewhere");

    ASSERT_TRUE(run(store.write(service, "api-key", "written")).ok());
    EXPECT_EQ(run(store.read(service, "api-key")).value(), "written");
    EXPECT_EQ(lookupWithSecretTool(service, "api-key"), "written");
}

TEST(SecretServiceKeyStore, ApiKeyCommandsUseTheLumetraItem) {
    if (!inTestSession())
        GTEST_SKIP() << "needs the private keyring of scripts/desktop-session";
    SecretServiceKeyStore store;
    ASSERT_TRUE(run(lumetra::app::saveApiKey(store, " sk-test ")).ok());
    EXPECT_EQ(run(lumetra::app::getApiKey(store)).value(), " sk-test ");
    EXPECT_EQ(lookupWithSecretTool("lumetra", "api-key"), " sk-test ");
}
