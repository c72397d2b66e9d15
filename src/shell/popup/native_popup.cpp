#include "shell/popup/native_popup.hpp"

#include "core/app/local_storage.hpp"
#include "core/base/log.hpp"
#include "shell/platform/linux/x11_connection.hpp"
#include "shell/platform/wayland/session.hpp"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QPainterPath>
#include <QPalette>
#include <QRegion>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <chrono>
#include <cmath>

namespace lumetra::shell::popup {

namespace {

const Logger kLog("popup");
// Distance from the work area's top and right edges, in logical points.
constexpr int kMargin = 12;

// Milliseconds with one decimal.
std::string millis(std::chrono::steady_clock::duration d) {
    const auto tenths = std::chrono::duration_cast<std::chrono::microseconds>(d).count() / 100;
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
}

// The top-level panel: it logs its first frame after each show (the wall-clock time lets the desktop
// benchmark compare it with the hotkey's release) and takes a close by the window manager as the user's.
class Panel : public QWidget {
public:
    Panel(std::function<void()> closedOutside, std::function<void()> paletteChanged)
        : closedOutside_(std::move(closedOutside)), paletteChanged_(std::move(paletteChanged)) {
        setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                       Qt::WindowDoesNotAcceptFocus);
        // A Wayland compositor focuses (and may tile) a managed XWayland window when it maps: there the panel
        // places itself, above everything, and never takes the focus.
        if (wayland_backend::runningOnXWayland())
            setWindowFlag(Qt::X11BypassWindowManagerHint);
        setAttribute(Qt::WA_ShowWithoutActivating);
        setFocusPolicy(Qt::NoFocus);
        setWindowTitle(QStringLiteral("Lumetra"));
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
    }

    void expectFrame() {
        shownAt_ = std::chrono::steady_clock::now();
        awaitingFrame_ = true;
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        QWidget::paintEvent(event);
        if (!awaitingFrame_)
            return;
        awaitingFrame_ = false;
        // The back buffer is flushed right after this paint, before the next event.
        QTimer::singleShot(0, this, [this, size = size()] {
            const auto now = std::chrono::system_clock::now().time_since_epoch();
            kLog.info("first frame painted at " +
                      std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(now).count()) +
                      " us, " + millis(std::chrono::steady_clock::now() - shownAt_) +
                      " ms after the show, panel " + std::to_string(size.width()) + "x" +
                      std::to_string(size.height()));
        });
    }

    void closeEvent(QCloseEvent* event) override {
        event->ignore();
        closedOutside_();
    }

    bool event(QEvent* event) override {
        // The desktop's colours changed: a card that follows them is drawn again.
        if (event->type() == QEvent::ApplicationPaletteChange)
            paletteChanged_();
        return QWidget::event(event);
    }

private:
    std::function<void()> closedOutside_;
    std::function<void()> paletteChanged_;
    std::chrono::steady_clock::time_point shownAt_;
    bool awaitingFrame_ = false;
};

bool systemDark() {
    return QGuiApplication::palette().color(QPalette::Window).lightness() < 128;
}

} // namespace

QPoint NativePopup::position(const QRect& workArea, qreal dpr, int outerWidthPx) {
    // The arithmetic is in physical pixels; Qt positions a window relative to its screen's origin in
    // device-independent pixels.
    const int margin = int(std::floor(kMargin * dpr));
    const int widthPx = int(std::lround(workArea.width() * dpr));
    const int xPx = widthPx - outerWidthPx - margin;
    return {workArea.x() + int(std::lround(xPx / dpr)), workArea.y() + int(std::lround(margin / dpr))};
}

NativePopup::NativePopup(ipc::EventBus& bus) : bus_(bus) {
    panel_ = std::make_unique<Panel>([this] { closeByUser(); }, [this] { applyTheme(themePreference_); });
    listeners_.push_back(
        bus_.listen(hotkey::kPopupStateEvent, [this](const nlohmann::json& s) { follow(s); }));
    // A card laid out while the paste runs; null takes it back (nothing was shown).
    listeners_.push_back(bus_.listen(hotkey::kPopupStageEvent, [this](const nlohmann::json& stage) {
        if (!isVisible())
            render(stage);
    }));
    listeners_.push_back(bus_.listen("local-storage-changed", [this](const nlohmann::json& change) {
        if (change.value("key", "") != app::kThemeKey)
            return;
        const auto value = change.find("value");
        applyTheme(value != change.end() && value->is_string() ? std::optional(value->get<std::string>())
                                                               : std::nullopt);
    }));
    listeners_.push_back(bus_.listen("interface-language-changed", [this](const nlohmann::json&) {
        const nlohmann::json card = drawn_;
        drawn_ = nullptr;
        render(card);
    }));
    listeners_.push_back(bus_.listen("chat-account-reset", [this](const nlohmann::json& payload) {
        const auto epoch = payload.is_number() ? payload.get<std::int64_t>()
                                               : payload.value("accountEpoch", std::int64_t(0));
        accountEpoch_ = std::max(accountEpoch_, epoch);
        if (const auto card = hotkey::popupCardFrom(drawn_))
            if (const auto* lookup = std::get_if<hotkey::LookupCard>(&*card))
                if (lookup->accountEpoch < accountEpoch_)
                    render(nullptr);
    }));
}

void NativePopup::attach(const app::Translator& texts, CardActions actions,
                         const std::optional<std::string>& theme) {
    texts_ = &texts;
    actions_ = std::move(actions);
    actions_.close = [this] { closeByUser(); };
    applyTheme(theme);
}

NativePopup::~NativePopup() {
    for (int id : listeners_)
        bus_.unlisten(id);
}

QWidget* NativePopup::window() const {
    return panel_.get();
}

bool NativePopup::isVisible() const {
    return panel_->isVisible();
}

void NativePopup::follow(const nlohmann::json& snapshot) {
    const nlohmann::json card = snapshot.value("card", nlohmann::json());
    if (working_ && !card.is_null())
        working_ = false; // a result (or a notice) replaces the card saying the model works
    if (const auto closes = snapshot.find("escapeCloses");
        closes != snapshot.end() && closes->is_boolean() && closes->get<bool>() != escapeCloses_) {
        escapeCloses_ = closes->get<bool>();
        if (!working_)
            drawn_ = nullptr; // drawn again with or without the hint
    }
    if (!working_)
        render(card);
}

void NativePopup::render(const nlohmann::json& card) {
    if (!texts_ || (card == drawn_ && (view_ || card.is_null())))
        return;
    std::optional<hotkey::PopupCard> decoded;
    try {
        decoded = hotkey::popupCardFrom(card);
    } catch (const std::exception& error) {
        kLog.error(std::string("card not decoded: ") + error.what());
        decoded = hotkey::UnavailableCard{};
    }
    if (decoded)
        if (const auto* lookup = std::get_if<hotkey::LookupCard>(&*decoded)) {
            if (lookup->accountEpoch < accountEpoch_)
                return; // of an earlier account session
            accountEpoch_ = lookup->accountEpoch;
        }
    drawn_ = card;
    if (view_) {
        view_->deleteLater();
        view_->hide();
        view_ = nullptr;
    }
    if (!decoded)
        return;
    const CardStyle& style = dark_ ? CardStyle::darkTheme() : CardStyle::lightTheme();
    view_ = new CardView(*decoded, *texts_, style, actions_, CardOptions{escapeCloses_, localActivity_},
                         panel_.get());
    panel_->layout()->addWidget(view_);
    // Styled and laid out now (a result is staged while the paste runs), so that a show only maps and paints.
    view_->ensurePolished();
    fit();
    panel_->layout()->activate();
}

void NativePopup::fit() {
    if (!view_)
        return;
    QScreen* screen = panel_->screen() ? panel_->screen() : QGuiApplication::primaryScreen();
    const int maxHeight = screen ? screen->availableGeometry().height() - 2 * kMargin : 600;
    panel_->setFixedSize(CardView::kWidth, view_->fittingHeight(std::max(120, maxHeight)));
    // Without a compositing manager the corners cannot be transparent: the window takes the card's shape.
    if (prepared_ && !panel_->testAttribute(Qt::WA_TranslucentBackground)) {
        QPainterPath shape;
        shape.addRoundedRect(QRectF(QPointF(0, 0), QSizeF(panel_->size())), CardView::kRadius,
                             CardView::kRadius);
        panel_->setMask(QRegion(shape.toFillPolygon().toPolygon()));
    }
}

void NativePopup::applyTheme(const std::optional<std::string>& preference) {
    themePreference_ = preference;
    const bool dark = preference == "dark" || (preference != "light" && systemDark());
    if (dark == dark_ && view_)
        return;
    dark_ = dark;
    const nlohmann::json card = drawn_;
    drawn_ = nullptr;
    render(card);
}

void NativePopup::setLocalActivity(const std::optional<std::string>& text, bool forAHotkey) {
    if (working_) {
        // The card saying so is shown by itself, and goes when the model is done (a result replaces it).
        if (text) {
            renderWorking(*text);
        } else {
            working_ = false;
            render(nullptr);
            hide();
        }
        return;
    }
    localActivity_ = text.value_or("");
    if (view_) {
        view_->setLocalActivity(localActivity_);
        fit();
    } else if (text && forAHotkey && texts_) {
        // A hotkey's result waits for a slow model: the popup says so meanwhile, without Escape of its own
        // (Escape stops the request then).
        working_ = true;
        renderWorking(*text);
        present();
    }
}

void NativePopup::renderWorking(const std::string& text) {
    const std::string activity = localActivity_;
    localActivity_.clear();
    render(nlohmann::json{{"type", "notice"}, {"payload", {{"title", ""}, {"text", text}}}});
    localActivity_ = activity;
}

QCoro::Task<Result<void>> NativePopup::show() {
    if (!view_)
        co_return Error{"the popup has no card to show"};
    working_ = false; // a card of the core's own now
    present();
    co_return Result<void>{};
}

void NativePopup::present() {
    // The desktop's colour scheme may have changed while the preference is "system".
    applyTheme(themePreference_);
    prepare();
    fit();
    if (QScreen* screen = panel_->screen()) {
        const qreal dpr = screen->devicePixelRatio();
        panel_->move(position(screen->availableGeometry(), dpr, int(std::lround(panel_->width() * dpr))));
    }
    // A withdrawn window loses its manager-set states: ask for them before every map.
    linux_backend::setPanelHints(uint32_t(panel_->winId()), false);
    static_cast<Panel*>(panel_.get())->expectFrame();
    panel_->show();
    panel_->raise();
    linux_backend::setPanelHints(uint32_t(panel_->winId()), true);
}

void NativePopup::prepare() {
    if (prepared_)
        return;
    loadCardFont();
    // Transparent corners only where a compositing manager blends them; elsewhere they would be black.
    panel_->setAttribute(Qt::WA_TranslucentBackground, linux_backend::compositingManagerRunning());
    panel_->winId();
    prepared_ = true;
    fit();
    kLog.info("panel ready");
}

void NativePopup::hide() {
    panel_->hide();
}

void NativePopup::closeByUser() {
    const bool wasShown = isVisible();
    hide();
    if (working_) {
        working_ = false; // not a card of the core's: nothing to tell
        render(nullptr);
        return;
    }
    if (wasShown)
        bus_.emit("popup-hidden");
}

} // namespace lumetra::shell::popup
