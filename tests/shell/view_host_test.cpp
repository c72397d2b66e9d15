// The view host: the core starts it for a window, pages reach the core's registry with their window's label,
// it goes away once nothing is shown and no page is left, comes back on demand, and hears only its own core.
#include "core/base/log.hpp"
#include "core/ipc/event_bus.hpp"
#include "core/ipc/registry.hpp"
#include "shell/view_host_client.hpp"
#include "support/test_support.hpp"

#include <QEventLoop>
#include <QLocalSocket>
#include <QTimer>
#include <gtest/gtest.h>

using namespace lumetra;
using platform::WindowLabel;
using test::waitUntil;

namespace {

struct ViewHostTest : ::testing::Test {
    test::ScratchDir dir;
    ipc::CommandRegistry registry;
    ipc::EventBus bus;
    int logReads = 0;
    std::vector<std::pair<WindowLabel, bool>> loads;
    std::unique_ptr<shell::ViewHostClient> client;

    void SetUp() override {
        // Only the logs window may ask: reaching the handler means the call came with its label.
        registry.addSync("read_logs", {WindowLabel::Logs}, [this](const ipc::Args&) -> ipc::Json {
            ++logReads;
            return "";
        });
        startClient("3000");
    }
    void startClient(const char* pageReleaseMs) {
        client = std::make_unique<shell::ViewHostClient>(
            registry, bus,
            QStringList{"--data-dir", QString::fromStdString(dir.path()), "--page-release-ms", pageReleaseMs},
            QStringLiteral(LUMETRA_VIEW_HOST_BINARY));
        client->onPageLoaded = [this](WindowLabel label, bool ok) { loads.emplace_back(label, ok); };
    }
    bool loaded(WindowLabel label) const {
        return std::find(loads.begin(), loads.end(), std::make_pair(label, true)) != loads.end();
    }
};

} // namespace

TEST_F(ViewHostTest, StartsOnDemandGoesWhenIdleAndComesBack) {
    // Hiding needs no child.
    client->hide(WindowLabel::Main);
    EXPECT_FALSE(client->childRunning());
    // The popup is the core's own: nothing about it starts the view host.
    client->preload(WindowLabel::Popup);
    client->show(WindowLabel::Popup);
    EXPECT_FALSE(client->childRunning());
    EXPECT_FALSE(client->isVisible(WindowLabel::Popup));

    client->preload(WindowLabel::Logs);
    EXPECT_TRUE(client->childRunning());
    ASSERT_TRUE(waitUntil([&] { return loaded(WindowLabel::Logs) && logReads > 0; }, 30000))
        << "logs page did not load and read the logs";
    EXPECT_TRUE(client->pageLoaded(WindowLabel::Logs));
    EXPECT_FALSE(client->isVisible(WindowLabel::Logs));

    // Nothing shown: the preloaded page is released, then the child exits.
    ASSERT_TRUE(waitUntil([&] { return !client->childRunning(); }, 15000)) << "the view host did not exit";
    EXPECT_FALSE(client->pageLoaded(WindowLabel::Logs));

    // Showing a window starts a new one.
    loads.clear();
    client->show(WindowLabel::Main);
    client->focus(WindowLabel::Main);
    EXPECT_TRUE(client->childRunning());
    EXPECT_TRUE(client->isVisible(WindowLabel::Main));
    ASSERT_TRUE(waitUntil([&] { return loaded(WindowLabel::Main); }, 30000)) << "main page did not load";
    // While a window is shown the child stays.
    EXPECT_FALSE(waitUntil([&] { return !client->childRunning(); }, 3000));
    client->hide(WindowLabel::Main);
    ASSERT_TRUE(waitUntil([&] { return !client->childRunning(); }, 15000)) << "the view host did not exit";
    EXPECT_FALSE(client->isVisible(WindowLabel::Main));
}

// The release delay counts from the loaded page: a preload slower than the delay (any load is slower than
// 1 ms) still loads before it goes.
TEST_F(ViewHostTest, APreloadedPageLoadsBeforeItIsReleased) {
    startClient("1");
    client->preload(WindowLabel::Logs);
    ASSERT_TRUE(waitUntil([&] { return loaded(WindowLabel::Logs); }, 30000)) << "the preload never loaded";
    ASSERT_TRUE(waitUntil([&] { return !client->childRunning(); }, 15000)) << "the view host did not exit";
    EXPECT_FALSE(client->pageLoaded(WindowLabel::Logs));
}

TEST_F(ViewHostTest, RefusesAPeerWithoutTheToken) {
    client->preload(WindowLabel::Logs);
    QLocalSocket intruder;
    intruder.connectToServer(client->serverName());
    ASSERT_TRUE(intruder.waitForConnected(5000));
    intruder.write(R"({"t":"hello","token":"guess"})"
                   "\n"
                   R"({"t":"invoke","id":1,"w":"logs","name":"read_logs","args":"{}"})"
                   "\n");
    ASSERT_TRUE(waitUntil([&] { return intruder.state() == QLocalSocket::UnconnectedState; }, 5000))
        << "a peer with a wrong token stayed connected";
    // The real child still gets through, and the intruder's call never ran.
    ASSERT_TRUE(waitUntil([&] { return loaded(WindowLabel::Logs); }, 30000));
    EXPECT_TRUE(waitUntil([&] { return logReads > 0; }, 5000));
    EXPECT_TRUE(intruder.readAll().isEmpty());
}

TEST(ViewHostProtocol, AViewHostThatNeverComesIsGivenUp) {
    test::ScratchDir dir;
    const struct {
        QString program;
        const char* error;
    } cases[] = {
        {QStringLiteral("/bin/false"), "the view host ended before it connected (exit status 1)"},
        // The core installed without its view host beside it.
        {QString::fromStdString(dir.file("lumetra-view")), "the view host could not be started: "},
    };
    for (const auto& c : cases) {
        ipc::CommandRegistry registry;
        ipc::EventBus bus;
        std::vector<std::string> errors;
        setLogSink([&errors](LogLevel level, std::string_view, std::string_view message) {
            if (level == LogLevel::Error)
                errors.emplace_back(message);
        });
        shell::ViewHostClient client(registry, bus, {}, c.program);
        client.show(WindowLabel::Main);
        EXPECT_TRUE(waitUntil([&] { return !client.childRunning(); }, 5000)) << c.error;
        setLogSink({});
        ASSERT_EQ(errors.size(), 1u) << c.error;
        EXPECT_EQ(errors[0].rfind(std::string("[viewhost] ") + c.error, 0), 0u) << errors[0];
    }
}
