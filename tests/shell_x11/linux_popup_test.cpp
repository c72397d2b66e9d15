// The popup as a floating panel under a real window manager: focus stays where it was, top-right placement,
// above and on every workspace, made once, a rounded opaque card without a compositing manager.
#include "core/app/i18n.hpp"
#include "core/base/log.hpp"
#include "core/hotkey/popup_state.hpp"
#include "shell/platform/linux/x11_connection.hpp"
#include "shell/popup/native_popup.hpp"
#include "support/test_support.hpp"
#include "x11_support.hpp"

#include <QGuiApplication>
#include <QRegularExpression>
#include <QScreen>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <mutex>

using namespace lumetra;
using namespace lumetra::test::x11;

namespace {

// Collects log messages for as long as it lives. The sink holds this, so the destructor takes it
// out before the members are destroyed; the mutex lets messages arrive from other threads while
// count() reads.
struct LogCapture {
    LogCapture() {
        setLogSink([this](LogLevel, std::string_view, std::string_view message) {
            std::lock_guard lock(mutex);
            lines.emplace_back(message);
        });
    }
    ~LogCapture() { setLogSink({}); }
    int count(const std::string& line) {
        std::lock_guard lock(mutex);
        return int(std::count(lines.begin(), lines.end(), line));
    }
    std::mutex mutex;
    std::vector<std::string> lines;
};

// Gives the id in decimal, which the X tools accept as well: 0x1400007 becomes "20971527".
QString hex(WId id) {
    return QString::number(qulonglong(id));
}

// Where the window manager shows the window (the panel has no frame).
QPoint mappedPosition(WId id) {
    const auto r = runTool(QStringLiteral("xdotool"), {"getwindowgeometry", hex(id)});
    const auto m =
        QRegularExpression(QStringLiteral("Position: (-?\\d+),(-?\\d+)")).match(QString::fromUtf8(r.out));
    // The fallback point lies far off any expected position, so a poll that gets no answer
    // compares unequal and simply tries again.
    return m.hasMatch() ? QPoint(m.captured(1).toInt(), m.captured(2).toInt()) : QPoint(-10000, -10000);
}

// X reports IsViewable only when the window and all its ancestors are mapped, so a window whose
// frame was unmapped counts as hidden too. Output without that word, even from a failed run, gives
// false.
bool viewable(WId id) {
    return runTool(QStringLiteral("xwininfo"), {"-id", hex(id)}).out.contains("IsViewable");
}

// Returns xprop's whole output, name and value together, so callers search it with contains()
// instead of comparing it.
QString property(WId id, const char* name) {
    return QString::fromUtf8(runTool(QStringLiteral("xprop"), {"-id", hex(id), name}).out);
}

// popup and state hold on to bus, so bus is declared first and destroyed last.
struct PopupTest : ::testing::Test {
    ipc::EventBus bus;
    hotkey::PopupState state{bus};
    app::Translator texts;
    shell::popup::NativePopup popup{bus};

    void SetUp() override {
        popup.attach(texts, {}, std::string("light"));
        state.showCard("notice", nlohmann::json{{"title", "Lumetra"}, {"text", "A notice to show."}});
    }
    // Runs the coroutine to its end on a nested event loop, so events are handled meanwhile.
    Result<void> show() { return test::run(popup.show()); }
    // Dereferences the window without a check; call it only once show() has succeeded.
    QWidget& panel() { return *popup.window(); }
};

TEST_F(PopupTest, ShowsTopRightAboveEverythingWithoutTakingTheFocus) {
    LogCapture logs;
    auto app = startTextApp(QStringLiteral("typing goes on here"), false);
    const QString focused = focusTextApp(*app);
    ASSERT_FALSE(focused.isNull());

    const QRect monitor = QGuiApplication::primaryScreen()->geometry();
    // The card is 400 wide with a margin of 12: on a 1280 wide monitor at 0,0 it belongs at
    // 868,12.
    const QPoint expected(monitor.x() + monitor.width() - 400 - 12, monitor.y() + 12);
    // The second round shows the same popup again after hide(), which is what the count of "panel
    // ready" lines at the end relies on.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "first show" : "second show");
        auto shown = show();
        ASSERT_TRUE(shown.ok()) << shown.error();
        const WId id = panel().winId();
        ASSERT_TRUE(waitUntil([&] { return viewable(id); }));
        // Managed: the window manager has applied our states (all desktops is 0xFFFFFFFF).
        ASSERT_TRUE(waitUntil([&] { return property(id, "_NET_WM_DESKTOP").contains("4294967295"); }))
            << property(id, "_NET_WM_DESKTOP").toStdString();
        EXPECT_TRUE(property(id, "_NET_WM_STATE").contains("_NET_WM_STATE_ABOVE"));
        EXPECT_EQ(focusedWindow().toStdString(), focused.toStdString());
        // The window manager places windows asynchronously, so the position is polled.
        EXPECT_TRUE(waitUntil([&] { return mappedPosition(id) == expected; }))
            << mappedPosition(id).x() << "," << mappedPosition(id).y();

        // Typing still reaches the other application.
        runTool(QStringLiteral("xdotool"), {"type", "--delay", "20", round == 0 ? "a" : "b"});
        // The application starts with all its text selected, so "a" replaces it; in the second
        // round "b" is appended and gives "ab".
        EXPECT_TRUE(app->waitForLineEqual(QStringLiteral("TEXT "),
                                          round == 0 ? QStringLiteral("a") : QStringLiteral("ab")))
            << app->lastLine(QStringLiteral("TEXT ")).toStdString();

        // Left to the last round, after the typing check, so nothing later depends on the focus
        // coming back with the first workspace.
        if (round == 1) {
            // On another workspace the panel is still there; the text application is not.
            runTool(QStringLiteral("xdotool"), {"set_desktop", "1"});
            EXPECT_TRUE(waitUntil(
                [] { return runTool(QStringLiteral("xdotool"), {"get_desktop"}).out.trimmed() == "1"; }));
            EXPECT_TRUE(viewable(id));
            // focused holds a decimal window id, which toULongLong() reads back for the tools.
            EXPECT_TRUE(waitUntil([&] { return !viewable(focused.toULongLong()); }));
            runTool(QStringLiteral("xdotool"), {"set_desktop", "0"});
        }
        popup.hide();
        EXPECT_TRUE(waitUntil([&] { return !viewable(id); }));
        EXPECT_FALSE(popup.isVisible());
    }
    // Two shows but one line: the panel was made once and reused.
    EXPECT_EQ(logs.count("[popup] panel ready"), 1);
}

TEST_F(PopupTest, StaysClearOfATopPanel) {
    // A panel along the top edge reserves its strip: the work area starts below it.
    Client topPanel(QStringLiteral("trayer"),
                    {"--edge", "top", "--align", "left", "--widthtype", "pixel", "--width", "200", "--height",
                     "40", "--SetDockType", "true", "--SetPartialStrut", "true"});
    QScreen* screen = QGuiApplication::primaryScreen();
    // The reservation reaches Qt some time after the panel starts; reading the area earlier would
    // give the full screen. 40 is the panel's height.
    ASSERT_TRUE(waitUntil([&] { return screen->availableGeometry().y() >= 40; }, 5000))
        << "the window manager did not reserve the panel's strip";
    const QRect area = screen->availableGeometry();
    ASSERT_TRUE(show().ok());
    const WId id = panel().winId();
    ASSERT_TRUE(waitUntil([&] { return viewable(id); }));
    // Measured from the work area, not the monitor: with the area starting at y 40, the card
    // belongs at y 52.
    const QPoint expected(area.x() + area.width() - 400 - 12, area.y() + 12);
    EXPECT_TRUE(waitUntil([&] { return mappedPosition(id) == expected; }))
        << mappedPosition(id).x() << "," << mappedPosition(id).y() << " in " << area.y();
    popup.hide();
}

TEST_F(PopupTest, IsAnOpaqueShapedCardWithoutACompositingManager) {
    // The shape is expected only without a compositing manager, so a running one would make this
    // test meaningless.
    ASSERT_FALSE(shell::linux_backend::compositingManagerRunning());
    // Made when a hotkey goes down, before the first show.
    popup.prepare();
    auto shown = show();
    ASSERT_TRUE(shown.ok()) << shown.error();
    EXPECT_FALSE(panel().testAttribute(Qt::WA_TranslucentBackground));
    // Rounded corners: the corner pixel lies outside the window's shape, the middle inside.
    EXPECT_FALSE(panel().mask().contains(QPoint(0, 0)));
    // 200 is half the card's width of 400.
    EXPECT_TRUE(panel().mask().contains(QPoint(200, panel().height() / 2)));
    popup.hide();
}

TEST_F(PopupTest, KeepsItsTransparentBackgroundWithACompositingManager) {
    Client compositor(QStringLiteral("xcompmgr"), {});
    // The compositing manager needs time to announce itself, and show() must not run before it
    // has.
    ASSERT_TRUE(waitUntil([] { return shell::linux_backend::compositingManagerRunning(); }));
    ASSERT_TRUE(show().ok());
    EXPECT_TRUE(panel().testAttribute(Qt::WA_TranslucentBackground));
    // An empty mask means no shape is set, so the whole rectangle belongs to the window and the
    // corners depend on transparency.
    EXPECT_TRUE(panel().mask().isEmpty());
    popup.hide();
}

} // namespace
