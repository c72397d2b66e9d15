// The view host: the core starts it for a window, pages reach the core's registry with their window's label,
// it goes away once nothing is shown and no page is left, comes back on demand, and hears only its own core.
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
    int popupStateCalls = 0;
    std::vector<std::pair<WindowLabel, bool>> loads;
    std::unique_ptr<shell::ViewHostClient> client;

    void SetUp() override {
        // Only the popup may ask: reaching the handler means the call came with the popup's label.
        registry.addSync("popup.getState", {WindowLabel::Popup}, [this](const ipc::Args&) -> ipc::Json {
            ++popupStateCalls;
            return {{"card", nullptr}};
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
    client->hide();
    EXPECT_FALSE(client->childRunning());

    client->preload(WindowLabel::Popup);
    EXPECT_TRUE(client->childRunning());
    ASSERT_TRUE(waitUntil([&] { return loaded(WindowLabel::Popup) && popupStateCalls > 0; }, 30000))
        << "popup page did not load and ask the core for its state";
    EXPECT_TRUE(client->pageLoaded(WindowLabel::Popup));
    EXPECT_FALSE(client->isVisible(WindowLabel::Popup));

    // Nothing shown: the preloaded page is released, then the child exits.
    ASSERT_TRUE(waitUntil([&] { return !client->childRunning(); }, 15000)) << "the view host did not exit";
    EXPECT_FALSE(client->pageLoaded(WindowLabel::Popup));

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
    client->preload(WindowLabel::Popup);
    ASSERT_TRUE(waitUntil([&] { return loaded(WindowLabel::Popup); }, 30000)) << "the preload never loaded";
    ASSERT_TRUE(waitUntil([&] { return !client->childRunning(); }, 15000)) << "the view host did not exit";
    EXPECT_FALSE(client->pageLoaded(WindowLabel::Popup));
}

TEST_F(ViewHostTest, RefusesAPeerWithoutTheToken) {
    client->preload(WindowLabel::Popup);
    QLocalSocket intruder;
    intruder.connectToServer(client->serverName());
    ASSERT_TRUE(intruder.waitForConnected(5000));
    intruder.write(R"({"t":"hello","token":"guess"})"
                   "\n"
                   R"({"t":"invoke","id":1,"w":"popup","name":"popup.getState","args":"{}"})"
                   "\n");
    ASSERT_TRUE(waitUntil([&] { return intruder.state() == QLocalSocket::UnconnectedState; }, 5000))
        << "a peer with a wrong token stayed connected";
    // The real child still gets through, and the intruder's call never ran.
    ASSERT_TRUE(waitUntil([&] { return loaded(WindowLabel::Popup); }, 30000));
    EXPECT_TRUE(waitUntil([&] { return popupStateCalls > 0; }, 5000));
    EXPECT_TRUE(intruder.readAll().isEmpty());
}

// The popup's show is answered by the view host: its failure reaches the caller, and a popup closed by the
// window manager (not by the core) ends as popup-hidden.
TEST(ViewHostProtocol, ThePanelsResultAndAnOutsideCloseReachTheCore) {
    ipc::CommandRegistry registry;
    ipc::EventBus bus;
    int hidden = 0;
    bus.listen("popup-hidden", [&](const nlohmann::json&) { ++hidden; });
    shell::ViewHostClient client(
        registry, bus, {},
        QString::fromStdString(test::sourceDir() + "/tests/shell/data/scripted_view_host.py"));

    const auto failed = test::run(client.show());
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), "to_panel failed: no native window");
    EXPECT_FALSE(client.isVisible(WindowLabel::Popup));
    EXPECT_EQ(hidden, 0);

    const auto shown = test::run(client.show());
    ASSERT_TRUE(shown.ok()) << shown.error();
    ASSERT_TRUE(waitUntil([&] { return hidden == 1; }, 5000)) << "the outside close was not noticed";
    EXPECT_FALSE(client.isVisible(WindowLabel::Popup));

    // A hide the core asks for is no outside close.
    ASSERT_TRUE(test::run(client.show()).ok());
    ASSERT_TRUE(waitUntil([&] { return hidden == 2; }, 5000));
    client.hide();
    EXPECT_FALSE(waitUntil([&] { return hidden > 2; }, 500));
}

TEST(ViewHostProtocol, AShowFailsWhenTheViewHostNeverComes) {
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
        shell::ViewHostClient client(registry, bus, {}, c.program);
        const auto shown = test::run(client.show());
        ASSERT_FALSE(shown.ok()) << c.error;
        EXPECT_EQ(shown.error().rfind(c.error, 0), 0u) << shown.error();
        EXPECT_FALSE(client.isVisible(WindowLabel::Popup));
        EXPECT_FALSE(client.childRunning());
    }
}
