// The History screen in the real QtWebEngine: it renders stored corrections and saved words, opens an
// item, and logs no script error.
#include "core/platform/fake/fake_platform.hpp"
#include "core/store/corrections_repository.hpp"
#include "core/store/saved_words.hpp"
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

// Polls the script until it gives a true value or `ms` milliseconds pass. The page renders
// asynchronously, so each check on it has to wait. A script that yields nothing converts to false
// and is simply tried again.
bool holds(QWebEngineView* view, const QString& script, int ms = 10000) {
    return waitUntil([&] { return evaluate(view, script).toBool(); }, ms);
}

} // namespace

TEST(HistoryPage, RendersStoredRowsAndOpensAnItemInTheRealEngine) {
    test::ScratchDir dir;
    platform::fake::FakePlatform fake;
    // Declared before the core and the window, which both work with these channels, so it is
    // destroyed after them.
    shell::Channels channels;
    const auto paths = shell::Paths::under(QString::fromStdString(dir.path()));
    ASSERT_TRUE(paths.ensure());
    shell::AppCore core(paths, fake.platform(), channels);
    core.profiles().load();
    const auto profile = core.profiles().addProfile("pt-PT", "B1");
    core.profiles().switchProfile(profile);
    text::CorrectionResult result;
    result.corrected = "Eu fui ao mercado ontem.";
    // These two errors decide what is expected further down: two entries in the opened item's
    // `.why` list and the badges "Grammar,Word choice", in this order.
    result.errors = {{"foi", "fui", "grammar", "«foi» is third person."},
                     {"no", "ao", "word-choice", "«ir a»."}};
    result.confidence = 0.9;
    ASSERT_GT(store::saveCorrection(core.store(), "Eu foi no mercado ontem.", result, profile), 0);
    store::GapDetails details;
    details.translation = "how do I say thanks in a letter to my landlord politely";
    // The second stored row: one correction and one vocabulary gap make the two `.history-item`
    // elements awaited below.
    store::saveVocabularyGap(core.store(), "como se diz obrigado numa carta ao senhorio de forma educada",
                             "pt-PT", details, profile, "pt-PT");

    shell::WebWindow window(platform::WindowLabel::Main,
                            shell::localServices(channels.registry, channels.bus), nullptr);
    QStringList errors;
    // Connected before the page is created, so that script errors logged during the first load are
    // collected too.
    QObject::connect(&window, &shell::WebWindow::consoleMessage,
                     [&](int level, const QString& message, int, const QString&) {
                         if (level == QWebEnginePage::ErrorMessageLevel)
                             errors << message;
                     });
    window.resize(800, 600);
    window.show();
    window.ensurePage();
    auto* view = window.view();
    ASSERT_TRUE(holds(view, "!!document.querySelector('.nav-item')", 20000)) << "the frame did not render";
    // The closing `1` gives the script a plain value as its result, since `click()` itself returns
    // undefined.
    evaluate(view, "[...document.querySelectorAll('.nav-item')].find(b => "
                   "b.textContent.includes('History')).click(); 1");
    ASSERT_TRUE(holds(view, "document.querySelectorAll('.history-item').length === 2"));
    EXPECT_TRUE(holds(view, "!!document.querySelector('.legacy-warning')"));
    // The first item has to be the correction, because the check that follows counts its two
    // errors.
    evaluate(view, "document.querySelector('.history-item .item-head').click(); 1");
    ASSERT_TRUE(holds(view, "document.querySelectorAll('.why li').length === 2"));
    EXPECT_EQ(
        evaluate(view, "[...document.querySelectorAll('.badges .badge')].map(b => b.textContent).join(',')")
            .toString(),
        "Grammar,Word choice");
    // The picture to look at: the engine is the one the desktop app ships with.
    waitUntil([] { return false; }, 300);
    const QString shot = QStringLiteral(LUMETRA_TEST_BINARY_DIR "/qtwebengine-history.png");
    window.grab().save(shot);
    // Checked last, so it covers loading, switching to History and opening the item.
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
}
