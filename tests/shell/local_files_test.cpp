// Per-user files and sockets are private to the user; a socket of another account gets nothing; serve mode
// drops connections that never finish their request head.
#include "core/base/build_config.hpp"
#include "core/ipc/event_bus.hpp"
#include "core/ipc/registry.hpp"
#include "shell/common/paths.hpp"
#include "shell/launcher/action_forward.hpp"
#include "shell/serve_server.hpp"
#include "shell/single_instance.hpp"
#include "support/test_support.hpp"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTcpSocket>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace lumetra;
using lumetra::test::ScratchDir;
using lumetra::test::waitUntil;

namespace {

// Returns the permission bits of the path itself, without following a link. If `lstat` fails, the
// test is marked as failed and the zeroed struct gives 0.
mode_t modeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 0777;
}

// The mode is set with chmod after writing, because the mode of a newly created file also depends
// on the umask. A failed ASSERT leaves only this helper, not the test that called it.
void writeFile(const std::string& path, mode_t mode) {
    QFile file(QString::fromStdString(path));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("{}");
    file.close();
    ::chmod(path.c_str(), mode);
}

// Sets (or, with an empty value, unsets) one environment variable until it goes out of scope.
struct ScopedEnv {
    // Must stay declared before `previous`, whose initialiser reads it: members are initialised in
    // the order of their declaration. Only the pointer is kept, so the name has to outlive the
    // object, as a string literal does.
    const char* name;
    QByteArray previous = qgetenv(name);
    ScopedEnv(const char* n, const std::string& value) : name(n) { set(value); }
    // A variable that was not set reads as an empty value, which `set` turns into unsetting it
    // again.
    ~ScopedEnv() { set(previous.toStdString()); }
    void set(const std::string& value) const {
        if (value.empty())
            qunsetenv(name);
        else
            qputenv(name, QByteArray::fromStdString(value));
    }
};

// Sets XDG_RUNTIME_DIR for one test.
struct RuntimeDir {
    // Declared before `env`, which needs its path. On destruction the order is reversed: the
    // variable is restored first, then the folder goes.
    ScratchDir dir;
    ScopedEnv env{"XDG_RUNTIME_DIR", dir.path()};
    std::string ours() const { return dir.file("dev.lumetra.app"); }
};

} // namespace

TEST(PrivateFiles, FoldersAreMadePrivateAndOldFilesTightened) {
    ScratchDir root;
    // `under` only names the folders here; the later call to `ensure` is what creates or tightens
    // them.
    const auto paths = shell::Paths::under(QString::fromStdString(root.path()));
    // What an older version left: an open folder with readable files.
    std::filesystem::create_directories(root.file("data"));
    ::chmod(root.file("data").c_str(), 0755);
    writeFile(root.file("data/settings.json"), 0644);
    writeFile(root.file("data/.local-storage.json"), 0666);
    ASSERT_TRUE(paths.ensure());
    for (const char* folder : {"config", "data", "logs"})
        EXPECT_EQ(modeOf(root.file(folder)), 0700u) << folder;
    EXPECT_EQ(modeOf(root.file("data/settings.json")), 0600u);
    EXPECT_EQ(modeOf(root.file("data/.local-storage.json")), 0600u);

    // The umask belongs to the whole process, so the old one is kept and put back. Starting from
    // 022, a file asked for with 0666 would get 0644; the 0600 expected below therefore shows the
    // effect of `makeNewFilesPrivate`.
    const mode_t before = ::umask(022);
    shell::makeNewFilesPrivate();
    QFile created(QString::fromStdString(root.file("config/new.db")));
    ASSERT_TRUE(created.open(QIODevice::WriteOnly)); // asks for 0666 like SQLite does
    created.close();
    ::umask(before);
    EXPECT_EQ(modeOf(root.file("config/new.db")), 0600u);
}

TEST(PrivateFiles, TheRuntimeFolderIsOursOrRefused) {
    {
        // Each block has its own runtime folder, and leaving the block restores the variable, so
        // the cases do not affect one another.
        RuntimeDir runtime;
        const auto dir = shell::runtimeDirectory();
        ASSERT_TRUE(dir.ok()) << dir.error();
        EXPECT_EQ(dir.value().toStdString(), runtime.ours());
        EXPECT_EQ(modeOf(runtime.ours()), 0700u);
        ::chmod(runtime.ours().c_str(), 0777); // loosened by someone: taken back
        // The folder still belongs to this user, so the second call corrects its mode instead of
        // refusing it.
        ASSERT_TRUE(shell::runtimeDirectory().ok());
        EXPECT_EQ(modeOf(runtime.ours()), 0700u);
    }
    {
        RuntimeDir runtime;
        ScratchDir elsewhere;
        // The link leads to a real folder of this user and is refused all the same: what counts is
        // the entry itself, not where it leads.
        std::filesystem::create_directory_symlink(elsewhere.path(), runtime.ours());
        const auto dir = shell::runtimeDirectory();
        ASSERT_FALSE(dir.ok());
        EXPECT_NE(dir.error().find("is not a folder"), std::string::npos) << dir.error();
    }
    // Giving a folder to another user takes root's rights, so this part runs only as root and is
    // passed over otherwise.
    if (::getuid() == 0) {
        RuntimeDir runtime;
        std::filesystem::create_directory(runtime.ours());
        ASSERT_EQ(::chown(runtime.ours().c_str(), 65534, 65534), 0);
        const auto dir = shell::runtimeDirectory();
        ASSERT_FALSE(dir.ok());
        EXPECT_NE(dir.error().find("belongs to uid 65534"), std::string::npos) << dir.error();
        // The taken folder is never used: this run listens in a private folder of its own and says why.
        std::string own;
        {
            ScratchDir config;
            shell::SingleInstance instance(QString::fromStdString(config.path()));
            EXPECT_EQ(instance.claimOrForward({}), shell::SingleInstance::Claim::First);
            ASSERT_TRUE(instance.takenFolder());
            EXPECT_EQ(instance.takenFolder()->path.toStdString(), runtime.ours());
            EXPECT_EQ(instance.takenFolder()->owner, 65534);
            // The folder is read from the socket's path, since its name is not known in advance.
            own = std::filesystem::path(instance.socketPath().toStdString()).parent_path().string();
            EXPECT_NE(own, runtime.ours());
            EXPECT_EQ(modeOf(own), 0700u);
            // The same call failed before the claim. Claiming redirects it for the whole process,
            // and the check after this block shows that the redirection ends with the instance.
            EXPECT_EQ(shell::runtimeDirectory().value().toStdString(), own)
                << "every socket of the run goes there";
            // Nothing may be left in the other user's folder, not even for a moment that a later
            // step would undo.
            EXPECT_TRUE(std::filesystem::is_empty(runtime.ours()));
            // A later launch for the same data follows the record to it.
            EXPECT_TRUE(
                shell::SingleInstance::forwardToRunning(QString::fromStdString(config.path()), {"x"}));
        }
        EXPECT_FALSE(std::filesystem::exists(own)) << "removed at the end of the run";
        // With the instance gone the taken folder is in the way again, so the call fails as it did
        // at first.
        EXPECT_FALSE(shell::runtimeDirectory().ok());
    }
}

TEST(SingleInstance, ALaterLaunchHandsItsArgumentsToTheFirst) {
    RuntimeDir runtime;
    // The config path serves as the key: the socket name is made from it, so launches with the
    // same path meet at the same socket.
    shell::SingleInstance first(QStringLiteral("/data/a/config"));
    ASSERT_EQ(first.claimOrForward({}), shell::SingleInstance::Claim::First);
    EXPECT_EQ(first.socketPath().toStdString(),
              runtime.ours() + "/" +
                  shell::SingleInstance::socketName(QStringLiteral("/data/a/config")).toStdString());
    // Only the bits of group and others matter here; what the owner may do is left open.
    EXPECT_EQ(modeOf(first.socketPath().toStdString()) & 077, 0u);
    std::vector<QStringList> received;
    QObject::connect(&first, &shell::SingleInstance::secondLaunch,
                     [&](const QStringList& arguments) { received.push_back(arguments); });

    // The second launch blocks while it waits for the answer, so it runs on its own thread.
    std::optional<shell::SingleInstance::Claim> claim;
    // `claim` is written on this thread and read only after `join`, which puts the two accesses in
    // order.
    std::thread second([&] {
        shell::SingleInstance later(QStringLiteral("/data/a/config"));
        claim = later.claimOrForward({QStringLiteral("lumetra://auth?code=1")});
    });
    // Waiting has to come before `join`. `first` lives on this thread and must accept and answer
    // the connection; joining at once would block it while the other side waits for that answer.
    EXPECT_TRUE(waitUntil([&] { return received.size() == 1; }));
    second.join();
    EXPECT_EQ(claim, shell::SingleInstance::Claim::Forwarded);
    // An ASSERT, because the next line indexes the vector.
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0], QStringList{QStringLiteral("lumetra://auth?code=1")});

    // A launch that only forwards hands over before it has any application object of its own.
    bool forwarded = false;
    std::thread action([&] {
        forwarded = shell::SingleInstance::forwardToRunning(
            QStringLiteral("/data/a/config"), {QStringLiteral("action"), QStringLiteral("lookup")});
    });
    // The count is cumulative: the first launch already left one entry, so the forwarded action is
    // the second.
    EXPECT_TRUE(waitUntil([&] { return received.size() == 2; }));
    action.join();
    EXPECT_TRUE(forwarded);
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[1], (QStringList{QStringLiteral("action"), QStringLiteral("lookup")}));
    // Nobody listens for another data folder: nothing is forwarded and that launch starts its own instance.
    EXPECT_FALSE(shell::SingleInstance::forwardToRunning(QStringLiteral("/data/b/config"), {}));

    // Another data folder is another instance.
    shell::SingleInstance other(QStringLiteral("/data/b/config"));
    // `first` is still alive here, so this shows that the two sockets exist side by side.
    EXPECT_EQ(other.claimOrForward({}), shell::SingleInstance::Claim::First);
}

// Each case goes through both sides: `actionForward`, which gets its environment as arguments, and
// the application's own `Paths`, which are worked out under the same variables. The key of the
// launcher must equal the application's config path, or a forwarded action would look for the
// wrong socket.
TEST(Launcher, NamesTheDataFolderExactlyAsTheApplicationDoesOrLeavesTheLaunchToIt) {
    const std::string identifier = buildConfig().identifier;
    // The application name is process-wide and enters into Qt's standard paths, so it is set to
    // the identifier the launcher is given and put back at the end.
    const QString previousName = QCoreApplication::applicationName();
    QCoreApplication::setApplicationName(QString::fromStdString(identifier));
    struct Case {
        std::vector<std::string> arguments;
        // An empty string stands for an unset variable, in line with `ScopedEnv`.
        std::string home, xdgConfigHome;
        std::optional<std::string> dataDir; // the application's folder: standard (nullopt) or under it
        bool forwarded;
    };
    // Lets the launcher resolve a relative folder such as "rel/a" against the same directory as
    // the application.
    const std::string cwd = QDir::currentPath().toStdString();
    // When adding a case, `dataDir` must repeat the `--data-dir` argument exactly, a trailing
    // slash included, because it is what the application's side is computed from. It is compared
    // only where `forwarded` is true.
    const Case cases[] = {
        {{"action", "correct"}, "/home/ana", "", std::nullopt, true},
        {{"action", "lookup"}, "/home/ana", "/srv/cfg", std::nullopt, true},
        {{"action", "lookup"}, "/home/ana/", "", std::nullopt, true},
        {{"--data-dir", "/d/a", "action", "lookup"}, "/home/ana", "", "/d/a", true},
        {{"action", "correct", "--data-dir", "/d/a/"}, "/home/ana", "", "/d/a/", true},
        {{"--data-dir", "rel/a", "action", "correct"}, "/home/ana", "", "rel/a", true},
        // Forms the launcher does not name itself: the application takes the launch as it is.
        {{"--data-dir", "/d/../a", "action", "correct"}, "/home/ana", "", "/d/../a", false},
        {{"action", "correct"}, "/home/ana", "cfg", std::nullopt, false},
        {{"action", "correct"}, "", "", std::nullopt, false},
        {{"action", "undo"}, "/home/ana", "", std::nullopt, false},
        {{"action"}, "/home/ana", "", std::nullopt, false},
        {{"--endpoints", "e.json", "action", "correct"}, "/home/ana", "", std::nullopt, false},
        {{"action", "correct", "action", "lookup"}, "/home/ana", "", std::nullopt, false},
        {{"lumetra://auth?code=1"}, "/home/ana", "", std::nullopt, false},
        {{}, "/home/ana", "", std::nullopt, false},
    };
    for (const auto& c : cases) {
        // Rebuilds the command line as one would type it, so a failure names its case.
        std::string label = "HOME=" + c.home + " XDG_CONFIG_HOME=" + c.xdgConfigHome + " lumetra";
        for (const auto& a : c.arguments)
            label += " " + a;
        const auto forward = shell::actionForward(
            c.arguments, shell::LaunchEnvironment{c.home, c.xdgConfigHome, cwd, identifier});
        ASSERT_EQ(forward.has_value(), c.forwarded) << label;
        if (!forward)
            continue;
        // Set only after `actionForward` has run, for the benefit of `Paths::standard()`. Both are
        // restored at the end of each round.
        const ScopedEnv home("HOME", c.home), config("XDG_CONFIG_HOME", c.xdgConfigHome);
        const auto paths =
            c.dataDir ? shell::Paths::under(QString::fromStdString(*c.dataDir)) : shell::Paths::standard();
        EXPECT_EQ(forward->key, paths.config.toStdString()) << label;
        const auto sent = QJsonDocument::fromJson(QByteArray::fromStdString(forward->line));
        EXPECT_TRUE(forward->line.ends_with('\n'));
        // Two elements even where `--data-dir` was given: the option chooses the socket and is not
        // sent along. The line break at the end marks the end of the message and does not disturb
        // the JSON parser.
        EXPECT_EQ(sent.array().toVariantList().size(), 2);
        EXPECT_EQ(sent.array().at(0).toString(), QStringLiteral("action"));
    }
    QCoreApplication::setApplicationName(previousName);
}

TEST(Launcher, HandsAnActionOverItselfAndLeavesEverythingElseToTheCoreBesideIt) {
    RuntimeDir runtime;
    ScratchDir root;
    const auto paths = shell::Paths::under(QString::fromStdString(root.file("user")));
    shell::SingleInstance first(paths.config);
    ASSERT_EQ(first.claimOrForward({}), shell::SingleInstance::Claim::First);
    std::vector<QStringList> received;
    QObject::connect(&first, &shell::SingleInstance::secondLaunch,
                     [&](const QStringList& arguments) { received.push_back(arguments); });
    // The launcher alone in its folder: whatever it does not serve itself fails to start the core.
    std::filesystem::create_directories(root.file("bin"));
    const std::string launcher = root.file("bin/lumetra");
    // The copy keeps the permission bits, so it can be executed. Copying is what separates the
    // launcher from a core that may lie beside the built one.
    std::filesystem::copy_file(LUMETRA_LAUNCHER_BINARY, launcher);
    // Waits by polling rather than with `waitForFinished`, because `first` lives on this thread
    // and has to answer the launcher while it runs. Returns the exit code and the error output.
    auto run = [&](const QStringList& arguments) {
        QProcess p;
        p.start(QString::fromStdString(launcher), arguments);
        EXPECT_TRUE(waitUntil([&] { return p.state() == QProcess::NotRunning; }, 10000));
        return std::pair{p.exitCode(), QString::fromUtf8(p.readAllStandardError())};
    };
    const QString dataDir = QString::fromStdString(root.file("user"));
    // The data folder is the one `paths` was made from, so the launcher arrives at the socket
    // `first` listens on.
    const auto handed = run({"--data-dir", dataDir, "action", "lookup"});
    EXPECT_EQ(handed.first, 0) << handed.second.toStdString();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0], (QStringList{QStringLiteral("action"), QStringLiteral("lookup")}));

    const QString core = QString::fromStdString(root.file("bin/lumetra-core"));
    for (const QStringList& arguments :
         {QStringList{"--data-dir", dataDir, "--version"},
          // nobody listens for another data folder
          QStringList{"--data-dir", dataDir + "-other", "action", "correct"}}) {
        const auto left = run(arguments);
        // 127 is also what a shell returns for a command it cannot find. Here it shows that the
        // launcher tried to start the core.
        EXPECT_EQ(left.first, 127) << arguments.join(' ').toStdString();
        EXPECT_TRUE(left.second.contains("cannot start " + core)) << left.second.toStdString();
    }
    // Still the one entry from before: neither of these launches reached the running instance.
    EXPECT_EQ(received.size(), 1u);
}

TEST(ServeServer, AConnectionThatNeverFinishesItsHeadIsClosed) {
    ipc::CommandRegistry registry;
    ipc::EventBus bus;
    shell::ServeServer server(registry, bus);
    // In milliseconds, and well below the 3000 allowed for the closing further down.
    server.setHeaderTimeout(300);
    QString error;
    // Port 0 lets the system pick a free one, which `server.port()` then reports.
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0, &error)) << error.toStdString();

    QTcpSocket halfOpen, complete;
    halfOpen.connectToHost(QHostAddress::LocalHost, server.port());
    complete.connectToHost(QHostAddress::LocalHost, server.port());
    ASSERT_TRUE(waitUntil([&] {
        return halfOpen.state() == QAbstractSocket::ConnectedState &&
               complete.state() == QAbstractSocket::ConnectedState;
    }));
    // The blank line that ends a request head is missing, so the server goes on waiting for the
    // rest.
    halfOpen.write("GET / HTTP/1.1\r\nHost: x\r\n");
    // The same kind of request with its closing blank line. It shows that the server does answer,
    // so the silence on the other socket is due to the unfinished head.
    complete.write("GET /nothing HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_TRUE(waitUntil([&] {
        return complete.bytesAvailable() > 0 || complete.state() != QAbstractSocket::ConnectedState;
    }));
    // Only the start of the status line is checked: any status will do for a path that need not
    // exist.
    EXPECT_TRUE(complete.readAll().startsWith("HTTP/1.1 "));
    EXPECT_TRUE(waitUntil([&] { return halfOpen.state() == QAbstractSocket::UnconnectedState; }, 3000));
    // The connection is dropped without any reply, not even an error status.
    EXPECT_TRUE(halfOpen.readAll().isEmpty());
}
