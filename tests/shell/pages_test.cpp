// Every window's page loads in the real QtWebEngine, renders, and logs no script error.
#include "core_fixture.hpp"
#include "shell/view/web_window.hpp"
#include "web_page.hpp"

#include <QEventLoop>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <gtest/gtest.h>

using namespace lumetra;
using test::evaluate;
using test::waitUntil;

namespace {

// Runs its one test body once per window label, against a core built anew for each run. The
// channels handed to the window come from the inherited fixture, so the page talks to that same
// core.
struct PagesTest : ::testing::TestWithParam<platform::WindowLabel>, test::CoreFixture {
    // A fatal failure here makes gtest skip the test body, so the page is never opened without a
    // core.
    void SetUp() override { ASSERT_TRUE(buildCore()); }
};

} // namespace

TEST_P(PagesTest, LoadsRendersAndLogsNoScriptError) {
    shell::WebWindow window(GetParam(), shell::localServices(channels.registry, channels.bus), nullptr);
    QStringList errors;
    // Both signals are connected before ensurePage, so that messages and the finish signal of the
    // first load cannot be missed.
    QObject::connect(&window, &shell::WebWindow::consoleMessage,
                     [&](int level, const QString& message, int, const QString&) {
                         if (level == QWebEnginePage::ErrorMessageLevel)
                             errors << message;
                     });
    bool finished = false, ok = false;
    QObject::connect(&window, &shell::WebWindow::pageLoadFinished, [&](bool success) {
        finished = true;
        ok = success;
    });
    window.ensurePage();
    ASSERT_TRUE(waitUntil([&] { return finished; }, 20000)) << "page did not finish loading";
    ASSERT_TRUE(ok);
    // The script ran for this window and drew it.
    const QString label = QString::fromStdString(platform::windowLabelName(GetParam()));
    // A finished load does not prove that the page's script has run, so the label it writes on the
    // root element is polled.
    ASSERT_TRUE(waitUntil(
        [&] {
            return evaluate(window.view(), "document.documentElement.dataset.window").toString() == label;
        },
        5000));
    EXPECT_GT(evaluate(window.view(), "document.getElementById('root').childElementCount").toInt(), 0);
    // The reply arrives through a promise, which a script evaluation cannot hand back. It is
    // parked in a global, reset to null first, and the trailing 1 gives the evaluation a plain
    // value to check.
    const QVariant version =
        evaluate(window.view(), "window.__channelCheck = null; window.lumetra.invoke('app.info').then(i => "
                                "window.__channelCheck = i.version); 1");
    ASSERT_TRUE(version.isValid());
    ASSERT_TRUE(waitUntil(
        [&] { return evaluate(window.view(), "window.__channelCheck").toString() == "0.7.1"; }, 5000));
    // Checked last, so that errors logged during the channel call count too.
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
}

INSTANTIATE_TEST_SUITE_P(EveryWindow, PagesTest,
                         ::testing::Values(platform::WindowLabel::Main, platform::WindowLabel::Logs),
                         [](const auto& info) { return platform::windowLabelName(info.param); });
