// The desktop's file dialog through the FileChooser portal (the emulator in testing/portal/ on a private
// session bus): the chosen file comes back as a path, a cancelled dialog as none.
#include "shell/platform/linux/file_chooser.hpp"
#include "tests/support/test_support.hpp"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QProcess>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using lumetra::test::ScratchDir;
using lumetra::test::waitUntil;

namespace {

// A bus daemon of the test's own with the file-chooser emulator on it; nothing is started on demand.
class ChooserBus {
public:
    // The steps depend on each other: the daemon needs the config file, and the connection and the
    // emulator both need the address the daemon prints. A constructor returns nothing, so the
    // outcome is kept in ready_, which a test must assert before it opens a dialog.
    ChooserBus(const ScratchDir& dir, const QStringList& options) {
        lumetra::test::writeFile(dir.file("bus.conf"), R"(<busconfig><type>session</type>
<listen>unix:tmpdir=/tmp</listen><auth>EXTERNAL</auth>
<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/>
<allow own="*"/></policy></busconfig>)");
        // With --nofork the daemon stays the direct child of daemon_, so terminate() in the
        // destructor reaches it. With --print-address it writes its address to standard output,
        // where the constructor reads it.
        daemon_.start(QStringLiteral("dbus-daemon"),
                      {QStringLiteral("--nofork"), QStringLiteral("--print-address"),
                       QStringLiteral("--config-file=") + QString::fromStdString(dir.file("bus.conf"))});
        daemon_.waitForReadyRead(5000);
        const QString address = QString::fromUtf8(daemon_.readLine()).trimmed();
        connection_ = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(address, kName));
        auto env = QProcessEnvironment::systemEnvironment();
        // Only the emulator's copy of the environment changes, so the emulator joins this bus
        // while the test process keeps its own session address.
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);
        portal_.setProcessEnvironment(env);
        portal_.start(QStringLiteral("/usr/bin/python3"),
                      QStringList{QString::fromStdString(lumetra::test::sourceDir() +
                                                         "/testing/portal/file_chooser.py")} +
                          options);
        // A started process has not yet claimed its bus name. Without this wait the first dialog
        // call could reach a bus that has no portal on it.
        ready_ = waitUntil([this] {
            return connection_->interface()->isServiceRegistered(
                QStringLiteral("org.freedesktop.portal.Desktop"));
        });
    }
    // Teardown runs backwards: the emulator stops while its bus is still up, the handle goes
    // before the named connection is closed, and the daemon ends last.
    ~ChooserBus() {
        portal_.terminate();
        portal_.waitForFinished(5000);
        connection_.reset();
        QDBusConnection::disconnectFromBus(kName);
        daemon_.terminate();
        daemon_.waitForFinished(5000);
    }
    bool ready() const { return ready_; }
    QDBusConnection& connection() { return *connection_; }
    // The calls the emulator recorded, one JSON object each.
    std::vector<nlohmann::json> calls() {
        std::vector<nlohmann::json> out;
        // Each read hands over only the bytes that came since the last one, so they are added to
        // output_ and the whole text is parsed again. Repeated calls therefore return the full
        // list from the start.
        output_ += portal_.readAllStandardOutput();
        for (const auto& line : output_.split('\n'))
            if (line.startsWith('{'))
                out.push_back(nlohmann::json::parse(line.toStdString()));
        return out;
    }

private:
    // Qt keeps connections by name for the whole process, and both tests use this one, so
    // connecting and disconnecting must use the same name.
    const QString kName = QStringLiteral("file-chooser-test");
    QProcess daemon_, portal_;
    std::unique_ptr<QDBusConnection> connection_;
    QByteArray output_;
    bool ready_ = false;
};

} // namespace

TEST(FileChooser, TheFileChosenInThePortalsDialogComesBackAsAPath) {
    ScratchDir dir;
    ChooserBus bus(dir, {QStringLiteral("--answer"), QStringLiteral("file:///home/learner/My%20words.csv")});
    ASSERT_TRUE(bus.ready());
    lumetra::shell::FileChooser chooser(bus.connection());
    EXPECT_EQ(lumetra::test::run(chooser.chooseSaveFile("Export", "lumetra-words.csv")),
              std::optional<std::string>("/home/learner/My words.csv"));
    EXPECT_EQ(lumetra::test::run(chooser.chooseOpenFile("Import a word list")),
              std::optional<std::string>("/home/learner/My words.csv"));
    // The records arrive through a pipe from another process and may lag behind the dialog's
    // answer.
    ASSERT_TRUE(waitUntil([&] { return bus.calls().size() == 2; }));
    const auto calls = bus.calls();
    EXPECT_EQ(calls[0]["method"], "SaveFile");
    EXPECT_EQ(calls[0]["title"], "Export");
    EXPECT_EQ(calls[0]["options"]["current_name"], "lumetra-words.csv");
    EXPECT_EQ(calls[1]["method"], "OpenFile");
    EXPECT_EQ(calls[1]["options"]["multiple"], false);
}

TEST(FileChooser, ACancelledDialogChoosesNothing) {
    ScratchDir dir;
    ChooserBus bus(dir, {});
    ASSERT_TRUE(bus.ready());
    lumetra::shell::FileChooser chooser(bus.connection());
    EXPECT_EQ(lumetra::test::run(chooser.chooseSaveFile("Export", "lumetra-flashcards.tsv")), std::nullopt);
}
