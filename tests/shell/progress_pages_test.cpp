// The progress views in the real QtWebEngine (Chromium 102): the charts draw, the figures open as a table,
// and no script error is logged.
#include "core/platform/fake/fake_platform.hpp"
#include "core/store/corrections_repository.hpp"
#include "shell/app_core.hpp"
#include "shell/view/web_window.hpp"
#include "support/test_support.hpp"
#include "web_page.hpp"

#include <QWebEnginePage>
#include <QWebEngineView>
#include <gtest/gtest.h>

using namespace lumetra;
using test::evaluate;
using test::waitUntil;

namespace {

// Polls the script until its result converts to true or the time runs out. A result that is
// missing, null or undefined converts to false, so a script may look for elements that are not
// drawn yet.
bool holds(QWebEngineView* view, const QString& script, int ms = 10000) {
    return waitUntil([&] { return evaluate(view, script).toBool(); }, ms);
}

// Clicks the first element under the selector whose text contains the given text. Both strings are
// pasted between single quotes, so neither may contain one. The result is dropped: when nothing
// matches, the script throws before clicking, and the caller notices only through its next wait.
void click(QWebEngineView* view, const QString& selector, const QString& text) {
    evaluate(view,
             QStringLiteral(
                 "[...document.querySelectorAll('%1')].find(b => b.textContent.includes('%2')).click(); 1")
                 .arg(selector, text));
}

} // namespace

// Stores two corrections with different dates, then opens the main window on that data and walks
// through the History and Practice tabs by clicking as a user would. Each click is followed by a
// wait for what it should bring up, because the page redraws on its own time.
TEST(ProgressPages, HistoryAndPracticeProgressDrawInTheRealEngine) {
    test::ScratchDir dir;
    platform::fake::FakePlatform fake;
    shell::Channels channels;
    const auto paths = shell::Paths::under(QString::fromStdString(dir.path()));
    ASSERT_TRUE(paths.ensure());
    shell::AppCore core(paths, fake.platform(), channels);
    core.profiles().load();
    const auto profile = core.profiles().addProfile("en", "B1");
    core.profiles().switchProfile(profile);
    text::CorrectionResult result;
    result.corrected = "I went to the market yesterday.";
    result.errors = {{"goed", "went", "grammar", "Past tense."}};
    result.confidence = 0.9;
    // The id is kept because the backdating below needs it; the assertion stops the test if the
    // row was not stored.
    const auto id = store::saveCorrection(core.store(), "I goed to the market yesterday.", result, profile);
    ASSERT_GT(id, 0);
    store::saveCorrection(core.store(), "I goed to the shop.", result, profile);
    // Only the first correction moves back, by three weeks, so the progress view has mistakes from
    // more than one week to compare.
    core.store().db().execute("UPDATE corrections SET created_at = datetime('now', '-21 days') WHERE id = $1",
                              {id});

    shell::WebWindow window(platform::WindowLabel::Main,
                            shell::localServices(channels.registry, channels.bus), nullptr);
    QStringList errors;
    QObject::connect(&window, &shell::WebWindow::consoleMessage,
                     [&](int level, const QString& message, int, const QString&) {
                         if (level == QWebEnginePage::ErrorMessageLevel)
                             errors << message;
                     });
    window.resize(800, 600);
    window.show();
    window.ensurePage();
    auto* view = window.view();
    // This wait also covers the page load itself, hence 20 seconds instead of the default 10.
    ASSERT_TRUE(holds(view, "!!document.querySelector('.nav-item')", 20000)) << "the frame did not render";
    click(view, ".nav-item", "History");
    ASSERT_TRUE(holds(view, "!!document.querySelector('.progress-tabs')"));
    click(view, ".progress-tabs button", "Progress");
    ASSERT_TRUE(holds(view, "document.querySelectorAll('.progress-chart canvas').length === 2"));
    EXPECT_TRUE(
        holds(view, "document.querySelector('.progress-change').textContent.startsWith('Grammar mistakes')"));
    click(view, ".figures-toggle", "Show the figures");
    // Until the table exists, the inner querySelectorAll is called on null and the script fails,
    // which counts as not yet; then exactly 12 body rows are needed.
    EXPECT_TRUE(
        holds(view, "document.querySelector('.figures-table').querySelectorAll('tbody tr').length === 12"));
    // The condition is never true, so this is a plain 300 ms pause that lets the charts finish
    // painting before the grab.
    waitUntil([] { return false; }, 300);
    window.grab().save(QStringLiteral(LUMETRA_TEST_BINARY_DIR "/qtwebengine-history-progress.png"));

    click(view, ".nav-item", "Practice");
    ASSERT_TRUE(holds(view, "!!document.querySelector('.progress-tabs')"));
    click(view, ".progress-tabs button", "Progress");
    EXPECT_TRUE(holds(view, "document.querySelectorAll('.progress-chart canvas').length === 2"));
    EXPECT_TRUE(holds(view, "document.querySelectorAll('.progress-state-count').length === 4"));
    waitUntil([] { return false; }, 300);
    // The picture is only saved for viewing; the checks are the element counts above.
    window.grab().save(QStringLiteral(LUMETRA_TEST_BINARY_DIR "/qtwebengine-practice-progress.png"));
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
}
