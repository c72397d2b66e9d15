/*
 * Draws one popup card from a correction, a look-up or a notice and turns clicks on it into calls
 * to the CardActions callbacks. The constructor creates the empty frame first (outer layout,
 * scrolling body, footer), then the builder for the card's kind adds the header, the sections and
 * the footer buttons to it, so that order must stay. Contents are fixed after construction, apart
 * from the activity line and the short-lived marks for copying and saving. The card never sizes
 * itself in height: the owner asks fittingHeight() and whatever does not fit scrolls in the body.
 */
#include "shell/popup/card_view.hpp"

#include "core/base/log.hpp"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSvgRenderer>
#include <QVBoxLayout>

namespace lumetra::shell::popup {

namespace {

const Logger kLog("popup");

QString qs(const std::string& s) {
    return QString::fromStdString(s);
}

// Keeps the alpha channel, as #AARRGGBB, which Qt style sheets understand. The SVG and rich-text
// code uses plain name() instead, which is #RRGGBB without alpha.
QString css(const QColor& c) {
    return c.name(QColor::HexArgb);
}

// The glyphs of the pages' popup, drawn in the colour of where they sit.
QIcon glyph(const char* svg, const QColor& colour, int size) {
    // The SVG takes its colour by text replacement before it is parsed, so one drawing serves
    // every theme and state.
    QString source = QString::fromLatin1(svg);
    source.replace(QLatin1String("currentColor"), colour.name());
    QSvgRenderer renderer(source.toUtf8());
    // Rendered at twice the logical size to stay sharp on dense screens: size 14 gives a 28×28
    // pixmap that is laid out as 14×14. The ratio is set only after painting, so the renderer
    // fills the raw pixels.
    QPixmap pixmap(size * 2, size * 2);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    renderer.render(&painter);
    painter.end();
    pixmap.setDevicePixelRatio(2);
    return QIcon(pixmap);
}

// The strokes of this drawing and the next two are all currentColor, the word glyph() replaces. A
// literal colour here would no longer follow the theme.
constexpr const char* kCheck =
    R"(<svg viewBox="0 0 16 16" xmlns="http://www.w3.org/2000/svg"><path d="M3.2 8.4 6.5 11.6 12.8 4.6" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"/></svg>)";
constexpr const char* kCopy =
    R"(<svg viewBox="0 0 16 16" xmlns="http://www.w3.org/2000/svg"><rect x="5.5" y="5.5" width="8" height="8" rx="1.6" fill="none" stroke="currentColor" stroke-width="1.4"/><path d="M10.5 3.6V3.9M10.5 3.6A1.6 1.6 0 0 0 8.9 2H4.1A1.6 1.6 0 0 0 2.5 3.6v4.8A1.6 1.6 0 0 0 4.1 10h.4" fill="none" stroke="currentColor" stroke-width="1.4" stroke-linecap="round"/></svg>)";
constexpr const char* kClose =
    R"(<svg viewBox="0 0 12 12" xmlns="http://www.w3.org/2000/svg"><path d="M2.5 2.5l7 7M9.5 2.5l-7 7" fill="none" stroke="currentColor" stroke-width="1.6" stroke-linecap="round"/></svg>)";

// The badge at the left of the header, in the accent colours. Its 36 pixels at ratio 2 make 18
// logical pixels, the fixed size buildHeader() gives the label.
QPixmap mark(const CardStyle& style) {
    const QString svg =
        QStringLiteral(
            R"(<svg viewBox="0 0 32 32" xmlns="http://www.w3.org/2000/svg"><rect x="1" y="1" width="30" height="30" rx="9" fill="%1"/><path d="M11 9v14h10" fill="none" stroke="%2" stroke-width="3" stroke-linecap="round" stroke-linejoin="round"/><circle cx="21" cy="11" r="2.2" fill="%2"/></svg>)")
            .arg(style.accent.name(), style.onAccent.name());
    QSvgRenderer renderer(svg.toUtf8());
    QPixmap pixmap(36, 36);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    renderer.render(&painter);
    painter.end();
    pixmap.setDevicePixelRatio(2);
    return pixmap;
}

// `text` with its [begin, end) byte ranges in bold and the fix colour, every part escaped.
QString markedHtml(const std::string& text, const std::vector<std::pair<std::size_t, std::size_t>>& ranges,
                   const QColor& colour) {
    QString html;
    std::size_t at = 0;
    for (const auto& [begin, end] : ranges) {
        html += qs(text.substr(at, begin - at)).toHtmlEscaped();
        html += QStringLiteral("<span style=\"color:%1;font-weight:600\">%2</span>")
                    .arg(colour.name(), qs(text.substr(begin, end - begin)).toHtmlEscaped());
        at = end;
    }
    // The tail after the last range, or the whole text when there are no ranges.
    html += qs(text.substr(at)).toHtmlEscaped();
    // Line breaks are put in after escaping; done earlier, the <br> itself would be escaped and
    // shown as text. The pre-wrap span around it all keeps runs of spaces.
    html.replace(QLatin1Char('\n'), QLatin1String("<br>"));
    return QStringLiteral("<span style=\"white-space:pre-wrap\">%1</span>").arg(html);
}

} // namespace

// texts and style are kept as references and used by later clicks and repaints, so both must
// outlive the card. The card data is only read during construction; handlers that need some of it
// later capture copies.
CardView::CardView(const hotkey::PopupCard& card, const app::Translator& texts, const CardStyle& style,
                   CardActions actions, const CardOptions& options, QWidget* parent)
    : QFrame(parent), texts_(texts), style_(style), actions_(std::move(actions)) {
    setObjectName(QStringLiteral("popupCard"));
    // Set before the style sheet, which reads the family back through font().family().
    setFont(cardFont());
    setFocusPolicy(Qt::NoFocus);
    // Leaves the corners outside the rounded outline see-through; paintEvent() fills only the
    // inside.
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedWidth(kWidth);
    // A style sheet decides its widgets' fonts: the family goes in it, not only on the card.
    setStyleSheet(
        QStringLiteral("* { font-family: \"%9\"; font-size: 13px; }"
                       "QLabel { color: %1; background: transparent; }"
                       "QLabel[role=\"label\"] { color: %2; font-size: 11px; font-weight: 600; "
                       "letter-spacing: 0.5px; }"
                       "QLabel[role=\"muted\"] { color: %2; font-size: 12px; }"
                       "QPushButton { color: %1; background: transparent; border: 1px solid %3; "
                       "border-radius: 7px; padding: 0 12px; min-height: 26px; font-weight: 500; }"
                       "QPushButton:hover { background: %4; }"
                       "QPushButton:disabled { color: %2; }"
                       "QPushButton[primary=\"true\"] { background: %5; border-color: %5; color: %6; }"
                       "QPushButton[primary=\"true\"]:hover { background: %7; border-color: %7; }"
                       "QPushButton[glyph=\"true\"] { border: 0; padding: 0; min-height: 24px; "
                       "min-width: 24px; max-width: 24px; border-radius: 6px; }"
                       "QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"
                       "QScrollBar:vertical { background: transparent; width: 10px; margin: 0; }"
                       "QScrollBar::handle:vertical { background: %8; border-radius: 3px; "
                       "min-height: 24px; margin: 2px; }"
                       "QScrollBar::add-line, QScrollBar::sub-line { height: 0; }"
                       "QScrollBar::add-page, QScrollBar::sub-page { background: none; }")
            .arg(css(style.text), css(style.muted), css(style.line), css(style.hover), css(style.accent),
                 css(style.onAccent), css(style.accentStrong), css(style.scroll), font().family()));

    outer_ = new QVBoxLayout(this);
    // One pixel on each side is left free for the border paintEvent() draws; fittingHeight()
    // counts the same pixels.
    outer_->setContentsMargins(1, 1, 1, 1);
    outer_->setSpacing(0);

    auto* scrolled = new QWidget;
    content_ = new QVBoxLayout(scrolled);
    content_->setContentsMargins(14, 2, 14, 6);
    content_->setSpacing(12);
    body_ = new QScrollArea;
    body_->setObjectName(QStringLiteral("popupBody"));
    body_->setFrameShape(QFrame::NoFrame);
    // The content takes the viewport's width, so long paragraphs wrap and only vertical scrolling
    // is needed.
    body_->setWidgetResizable(true);
    body_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    body_->setFocusPolicy(Qt::NoFocus);
    body_->setWidget(scrolled);

    footer_ = new QWidget;
    footer_->setObjectName(QStringLiteral("popupActions"));
    auto* footerLayout = new QHBoxLayout(footer_);
    footerLayout->setContentsMargins(14, 8, 14, 12);
    footerLayout->setSpacing(8);
    // The stretch comes first and pushes the buttons added later to the right edge.
    footerLayout->addStretch(1);

    // Both timers are single-shot: each copy starts one again, and its timeout takes the mark
    // away. The correction builder connects the timeouts.
    correctedMark_.setSingleShot(true);
    correctedMark_.setInterval(kCopiedMarkMs);
    suggestionMark_.setSingleShot(true);
    suggestionMark_.setInterval(kCopiedMarkMs);

    // Picks the builders by the card's type at compile time. By now outer_, content_ and footer_
    // must exist, as the builders add to them without checking.
    std::visit(
        [&](const auto& c) {
            using T = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<T, hotkey::CorrectionCard>) {
                // No fixes means the text was fine: the title is then the "looks good" text with a
                // tick. With three fixes it is the "popup.fixCount" text with count 3.
                const bool good = c.fixes.empty();
                buildHeader(good ? t("popup.looksGood")
                                 : t("popup.fixCount", {{"count", static_cast<int>(c.fixes.size())}}),
                            good);
                buildCorrection(c);
            } else if constexpr (std::is_same_v<T, hotkey::LookupCard>) {
                buildHeader(t("popup.lookupTitle"), false);
                buildLookup(c);
            } else if constexpr (std::is_same_v<T, hotkey::NoticeCard>) {
                buildHeader(qs(c.title), false);
                buildMessage(c.title, c.text);
            } else {
                // Any other alternative of the variant gets an untitled header and a general
                // message. The empty title makes buildMessage() use the message itself as the
                // accessible name.
                buildHeader(QString(), false);
                buildMessage("", texts_.text("fallbacks.cardUnavailable"));
            }
        },
        card);

    activity_ = new QLabel;
    activity_->setObjectName(QStringLiteral("localActivity"));
    activity_->setProperty("role", QStringLiteral("muted"));
    activity_->setContentsMargins(14, 0, 14, 6);
    // Position 1 is right below the header, which the builder has put at 0. The label must be in
    // the layout before setLocalActivity() runs, because showing a widget without a parent would
    // open it as a window of its own.
    outer_->insertWidget(1, activity_);
    setLocalActivity(options.localActivity);
    // Takes up spare height below the last section, so short content stays at the top.
    content_->addStretch(1);
    outer_->addWidget(body_, 1);
    auto* separator = new QFrame;
    separator->setFixedHeight(1);
    separator->setStyleSheet(QStringLiteral("background: %1;").arg(css(style.line)));
    outer_->addWidget(separator);
    outer_->addWidget(footer_);
    // Works only after the header has joined the card's widget tree, where findChild() looks. This
    // affects the hint alone; keyPressEvent() goes by whether a close action is set.
    if (!options.escapeCloses)
        if (auto* hint = findChild<QLabel*>(QStringLiteral("escHint")))
            hint->hide();
}

QString CardView::t(const char* key, const nlohmann::json& args) const {
    return qs(texts_.text(key, args));
}

QString CardView::badgeSheet(const BadgeColours& colours) const {
    return QStringLiteral("background: %1; color: %2; border-radius: 9px; padding: 1px 7px; font-size: 11px;")
        .arg(css(colours.background), css(colours.text));
}

// Builds the header row and puts it at the top of the outer layout; `good` adds the green tick
// before the title. The title also becomes the card's accessible name unless it is empty.
void CardView::buildHeader(const QString& title, bool good) {
    header_ = new QWidget;
    auto* row = new QHBoxLayout(header_);
    row->setContentsMargins(14, 10, 10, 8);
    row->setSpacing(8);
    auto* icon = new QLabel;
    icon->setPixmap(mark(style_));
    icon->setFixedSize(18, 18);
    row->addWidget(icon);
    if (good) {
        auto* check = new QLabel;
        check->setPixmap(glyph(kCheck, style_.success, 13).pixmap(13, 13));
        row->addWidget(check);
    }
    auto* heading = new QLabel(title);
    heading->setObjectName(QStringLiteral("popupTitle"));
    // A notice's title is passed in as it came, so markup in it has to show as plain characters.
    heading->setTextFormat(Qt::PlainText);
    heading->setStyleSheet(QStringLiteral("font-weight: 600;"));
    row->addWidget(heading, 1);
    auto* esc = new QLabel(t("popup.escHint"));
    esc->setObjectName(QStringLiteral("escHint"));
    esc->setToolTip(t("popup.escTitle"));
    esc->setAccessibleName(t("popup.escTitle"));
    esc->setStyleSheet(
        QStringLiteral("color: %1; border: 1px solid %2; border-radius: 4px; padding: 1px 5px; "
                       "font-size: 11px;")
            .arg(css(style_.muted), css(style_.line)));
    row->addWidget(esc);
    auto* close = new QPushButton;
    close->setObjectName(QStringLiteral("closeX"));
    // The "glyph" property selects the borderless 24 px button rule in the card's style sheet.
    close->setProperty("glyph", true);
    close->setIcon(glyph(kClose, style_.muted, 12));
    close->setIconSize(QSize(12, 12));
    close->setToolTip(t("common.close"));
    close->setAccessibleName(t("common.close"));
    close->setFocusPolicy(Qt::NoFocus);
    connect(close, &QPushButton::clicked, this, [this] {
        if (actions_.close)
            actions_.close();
    });
    row->addWidget(close);
    outer_->insertWidget(0, header_);
    if (!title.isEmpty())
        setAccessibleName(title);
}

// Appends a box to the scrolling content and returns its layout for the caller to fill. With a
// null key the box has no heading. The box is the layout's parentWidget(), which buildLookup()
// uses to find where to scroll.
QVBoxLayout* CardView::section(const char* labelKey) {
    auto* box = new QWidget;
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    if (labelKey) {
        auto* label = new QLabel(t(labelKey).toUpper());
        label->setProperty("role", QStringLiteral("label"));
        label->setTextFormat(Qt::PlainText);
        layout->addWidget(label);
    }
    content_->addWidget(box);
    return layout;
}

// Plain text is set explicitly because QLabel would otherwise guess, and could render learner text
// as markup. Callers that switch the label to rich text must escape their parts themselves. Word
// wrap makes the label's height depend on its width, which fittingHeight() takes into account.
QLabel* CardView::paragraph(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::NoTextInteraction);
    return label;
}

QPushButton* CardView::button(const QString& text, const char* name, bool primary) {
    auto* b = new QPushButton(text);
    b->setObjectName(QLatin1String(name));
    // The style sheet's primary rules match this property. It is set before the button is first
    // styled; changing it later would need the button to be styled again.
    b->setProperty("primary", primary);
    // Clicking must not move the keyboard focus to a button.
    b->setFocusPolicy(Qt::NoFocus);
    b->setAccessibleName(text);
    return b;
}

void CardView::addFooterButton(QPushButton* button) {
    footer_->layout()->addWidget(button);
}

// Adds up to four sections: how it sounds, the corrected text, the fixes and the alternatives.
// Each is left out when it has no data. The corrected text and its copy button depend on there
// being fixes, so a card without them has only Close in its footer.
void CardView::buildCorrection(const hotkey::CorrectionCard& card) {
    if (!card.perceived.empty() || !card.perceivedPrefix.empty()) {
        auto* layout = section("popup.howItSounds");
        QLabel* perceived = paragraph(QString());
        perceived->setObjectName(QStringLiteral("perceived"));
        if (card.perceivedPrefix.empty()) {
            perceived->setStyleSheet(QStringLiteral("font-style: italic;"));
            perceived->setText(qs(card.perceived));
        } else {
            // The prefix is muted and the rest keeps the normal colour. Nothing is inserted
            // between them, so the prefix must bring its own space. Both parts are escaped because
            // the label is now rich text.
            perceived->setTextFormat(Qt::RichText);
            perceived->setText(QStringLiteral("<span style=\"color:%1\">%2</span>%3")
                                   .arg(style_.muted.name(), qs(card.perceivedPrefix).toHtmlEscaped(),
                                        qs(card.perceived).toHtmlEscaped()));
        }
        perceived->setAccessibleName(qs(card.perceivedPrefix + card.perceived));
        layout->addWidget(perceived);
    }
    const bool hasFixes = !card.fixes.empty();
    if (hasFixes) {
        auto* layout = section("popup.corrected");
        QLabel* corrected = paragraph(QString());
        corrected->setObjectName(QStringLiteral("corrected"));
        corrected->setTextFormat(Qt::RichText);
        corrected->setText(markedHtml(card.corrected, card.changed, style_.success));
        // The accessible name is the bare text, without the colour markup of the label.
        corrected->setAccessibleName(qs(card.corrected));
        corrected->setContentsMargins(9, 7, 9, 7);
        corrected->setStyleSheet(QStringLiteral("background: %1; border-radius: 7px;").arg(css(style_.tint)));
        layout->addWidget(corrected);

        auto* fixes = section("popup.fixes");
        for (std::size_t i = 0; i < card.fixes.size(); ++i) {
            const auto& fix = card.fixes[i];
            auto* row = new QWidget;
            auto* column = new QVBoxLayout(row);
            column->setContentsMargins(0, 4, 0, 4);
            column->setSpacing(2);
            auto* line = new QHBoxLayout;
            line->setSpacing(8);
            // All five values go into one arg() call, which fills the places in a single pass.
            // With chained calls, a learner's text containing "%3" would itself be taken for a
            // place to fill.
            auto* change = new QLabel(QStringLiteral("<s style=\"color:%1\">%2</s>"
                                                     "<span style=\"color:%3\">&nbsp;→&nbsp;</span>"
                                                     "<span style=\"color:%4;font-weight:500\">%5</span>")
                                          .arg(style_.error.name(), qs(fix.original).toHtmlEscaped(),
                                               style_.muted.name(), style_.success.name(),
                                               qs(fix.fixed).toHtmlEscaped()));
            change->setObjectName(QStringLiteral("fix%1").arg(i));
            change->setTextFormat(Qt::RichText);
            change->setWordWrap(true);
            // Strike-through and arrow mean nothing when read aloud: the change is said in words.
            change->setAccessibleName(
                t("popup.fixSpoken", {{"original", fix.original}, {"fixed", fix.fixed}}));
            line->addWidget(change, 1);
            if (!fix.category.empty()) {
                const std::string key = "categories." + fix.category;
                // A category counts as known when the translator returns something other than the
                // key. For "spelling" the key is "categories.spelling"; if that comes back
                // unchanged, the badge shows the raw "spelling".
                const bool known = texts_.text(key) != key;
                auto* badge = new QLabel(known ? qs(texts_.text(key)) : qs(fix.category));
                badge->setObjectName(QStringLiteral("badge%1").arg(i));
                badge->setTextFormat(Qt::PlainText);
                badge->setStyleSheet(badgeSheet(style_.category(fix.category)));
                line->addWidget(badge, 0, Qt::AlignTop);
            }
            column->addLayout(line);
            // An explanation of nothing but white space adds no row.
            if (fix.explanation.find_first_not_of(" \t\r\n") != std::string::npos) {
                QLabel* explanation = paragraph(qs(fix.explanation));
                explanation->setProperty("role", QStringLiteral("muted"));
                column->addWidget(explanation);
            }
            fixes->addWidget(row);
        }
    }
    if (!card.suggestions.empty()) {
        auto* layout = section("popup.alternatives");
        for (const auto& suggestion : card.suggestions) {
            auto* row = new QHBoxLayout;
            row->setSpacing(6);
            QLabel* text = paragraph(qs(suggestion.text));
            row->addWidget(text, 1);
            auto* copy = new QPushButton;
            // suggestion.index comes with the data and need not equal the row number. It names the
            // button, keys the map below and is reported to markSuggestion, so it has to be unique
            // within a card.
            copy->setObjectName(QStringLiteral("copySuggestion%1").arg(suggestion.index));
            copy->setProperty("glyph", true);
            copy->setIcon(glyph(kCopy, style_.muted, 14));
            copy->setIconSize(QSize(14, 14));
            copy->setToolTip(t("common.copy"));
            copy->setAccessibleName(t("common.copy"));
            copy->setFocusPolicy(Qt::NoFocus);
            // Kept so that a click on one button can reset the others. The QPointer turns null if
            // a button is deleted, hence the checks in the loops.
            suggestionButtons_[suggestion.index] = copy;
            connect(copy, &QPushButton::clicked, this,
                    [this, id = card.correctionId, index = suggestion.index, value = suggestion.text] {
                        // No callback or a failed copy leaves every icon as it was, so a tick
                        // always means the text was taken.
                        if (!actions_.copy || !actions_.copy(value))
                            return;
                        // Redraws all the buttons, so only the last copied suggestion carries the
                        // tick.
                        for (auto& [i, b] : suggestionButtons_)
                            if (b)
                                b->setIcon(glyph(i == index ? kCheck : kCopy,
                                                 i == index ? style_.success : style_.muted, 14));
                        // Starting again restarts the full 1500 ms: a second copy after 1000 ms
                        // keeps its tick until 2500 ms after the first.
                        suggestionMark_.start();
                        // A correction that was not stored has nothing to mark.
                        if (id != 0 && actions_.markSuggestion)
                            actions_.markSuggestion(id, index);
                    });
            row->addWidget(copy, 0, Qt::AlignTop);
            layout->addLayout(row);
        }
        // One timer serves all the suggestions, so its timeout sets every icon back to the copy
        // glyph.
        connect(&suggestionMark_, &QTimer::timeout, this, [this] {
            for (auto& [i, b] : suggestionButtons_)
                if (b)
                    b->setIcon(glyph(kCopy, style_.muted, 14));
        });
    }
    if (hasFixes) {
        QPushButton* copy = button(t("popup.copyCorrected"), "copyCorrected", true);
        connect(copy, &QPushButton::clicked, this, [this, copy, text = card.corrected] {
            if (!actions_.copy || !actions_.copy(text))
                return;
            copy->setText(t("common.copied"));
            correctedMark_.start();
        });
        // With the button as context object, the connection ends with the button and the captured
        // pointer is not used after that.
        connect(&correctedMark_, &QTimer::timeout, copy,
                [this, copy] { copy->setText(t("popup.copyCorrected")); });
        addFooterButton(copy);
    }
    QPushButton* close = button(t("common.close"), "close", false);
    connect(close, &QPushButton::clicked, this, [this] {
        if (actions_.close)
            actions_.close();
    });
    addFooterButton(close);
}

// Adds the term, translation and meaning, then the examples, then the candidates that can be
// saved. Every part without content is skipped, heading included. The footer gets no Close button:
// the header's cross, Escape or "discuss" closes the card.
void CardView::buildLookup(const hotkey::LookupCard& card) {
    auto addText = [this](const char* label, const std::string& value, const char* name) {
        // Tested before section() is called, as that would already have added the heading.
        if (value.find_first_not_of(" \t\r\n") == std::string::npos)
            return;
        QLabel* text = paragraph(qs(value));
        text->setObjectName(QLatin1String(name));
        section(label)->addWidget(text);
    };
    addText("popup.term", card.original.empty() ? " " : card.original, "term");
    addText("popup.translation", card.translation, "translation");
    addText("popup.meaning", card.reply, "meaning");
    if (!card.variants.empty()) {
        auto* layout = section("popup.example");
        for (std::size_t i = 0; i < card.variants.size(); ++i) {
            const auto& v = card.variants[i];
            auto* line = new QHBoxLayout;
            line->setSpacing(8);
            QLabel* text = paragraph(qs(v.text));
            text->setObjectName(QStringLiteral("variant%1").arg(i));
            line->addWidget(text, 1);
            // Only these three values have a badge here; any other formality shows the example
            // without one.
            if (v.formality == "formal" || v.formality == "neutral" || v.formality == "informal") {
                auto* badge = new QLabel(qs(texts_.text("formality." + v.formality)));
                badge->setObjectName(QStringLiteral("formality%1").arg(i));
                badge->setStyleSheet(badgeSheet(style_.formality(v.formality)));
                line->addWidget(badge, 0, Qt::AlignTop);
            }
            layout->addLayout(line);
            if (v.translation.find_first_not_of(" \t\r\n") != std::string::npos) {
                QLabel* translation = paragraph(qs(v.translation));
                translation->setProperty("role", QStringLiteral("muted"));
                layout->addWidget(translation);
            }
        }
    }
    // A single candidate needs neither a heading nor the jump button; from two on, both appear.
    const bool several = card.candidates.size() >= 2;
    QWidget* candidatesBox = nullptr;
    if (!card.candidates.empty()) {
        auto* layout = section(several ? "popup.forPractice" : nullptr);
        // The section's box, kept for the jump button's handler.
        candidatesBox = layout->parentWidget();
        for (std::size_t i = 0; i < card.candidates.size(); ++i) {
            const auto& c = card.candidates[i];
            auto* row = new QHBoxLayout;
            auto* texts = new QVBoxLayout;
            texts->setSpacing(0);
            QLabel* text = paragraph(qs(c.text));
            text->setObjectName(QStringLiteral("candidate%1").arg(i));
            texts->addWidget(text);
            QLabel* meaning = paragraph(qs(c.meaning));
            meaning->setProperty("role", QStringLiteral("muted"));
            texts->addWidget(meaning);
            row->addLayout(texts, 1);
            QPushButton* save = button(t("popup.lookupSave"), "", false);
            save->setObjectName(QStringLiteral("save%1").arg(i));
            row->addWidget(save, 0, Qt::AlignTop);
            layout->addLayout(row);
            QLabel* failed = paragraph(t("unit.saveFailed"));
            failed->setObjectName(QStringLiteral("saveFailed%1").arg(i));
            failed->setStyleSheet(QStringLiteral("color: %1;").arg(css(style_.error)));
            failed->hide();
            layout->addWidget(failed);
            // The look-up id and row index are captured by value, so the handler does not need the
            // card data. The index is the candidate's position in card.candidates, which is what
            // saveCandidate expects.
            connect(save, &QPushButton::clicked, this, [this, save, failed, id = card.lookupId, i] {
                // Disabled while saving and once saved: one click saves once.
                save->setEnabled(false);
                failed->hide();
                try {
                    // A missing callback is thrown as an error so that it takes the same path as a
                    // failed save: logged, button enabled again, message shown.
                    if (!actions_.saveCandidate)
                        throw std::runtime_error("nothing saves look-up candidates here");
                    // Failure must arrive as an exception derived from std::exception, the only
                    // kind caught below. Returning normally counts as saved, and the button then
                    // stays disabled with its new text.
                    actions_.saveCandidate(id, i);
                    save->setText(t("popup.lookupSaved"));
                    save->setAccessibleName(save->text());
                } catch (const std::exception& error) {
                    kLog.warn(std::string("failed to save look-up candidate: ") + error.what());
                    // Lets the user try again; the next click hides the message first.
                    save->setEnabled(true);
                    failed->show();
                }
            });
        }
    }
    if (several) {
        QPushButton* jump =
            button(t("popup.lookupCandidates", {{"count", static_cast<int>(card.candidates.size())}}),
                   "jumpCandidates", true);
        connect(jump, &QPushButton::clicked, this, [this, candidatesBox] {
            // The position is read at the click, when the layout has placed the box. It is
            // relative to the scrolled widget, so it serves directly as scroll value, less 8 px of
            // air: a box at 300 scrolls to 292, one at 5 to 0.
            body_->verticalScrollBar()->setValue(std::max(0, candidatesBox->y() - 8));
        });
        addFooterButton(jump);
    }
    QPushButton* discuss = button(t("popup.lookupDiscuss"), "discuss", false);
    // The payload is copied into the handler. Closing comes after discussing, so nothing here
    // touches the card once close has been called.
    connect(discuss, &QPushButton::clicked, this, [this, payload = card.discuss] {
        if (actions_.discuss)
            actions_.discuss(payload);
        if (actions_.close)
            actions_.close();
    });
    addFooterButton(discuss);
}

// The body for notices and for cards that cannot be shown: one paragraph and a Close button. The
// accessible name is the title, or the text when the title is empty.
void CardView::buildMessage(const std::string& title, const std::string& text) {
    QLabel* label = paragraph(qs(text));
    label->setObjectName(QStringLiteral("noticeText"));
    content_->addWidget(label);
    setAccessibleName(qs(title.empty() ? text : title));
    QPushButton* close = button(t("common.close"), "close", false);
    connect(close, &QPushButton::clicked, this, [this] {
        if (actions_.close)
            actions_.close();
    });
    addFooterButton(close);
}

// Empty text hides the line altogether. Showing or hiding it changes what fittingHeight() returns,
// but the card is not resized here; that is left to the caller.
void CardView::setLocalActivity(const std::string& text) {
    activity_->setText(qs(text));
    activity_->setVisible(!text.empty());
}

int CardView::fittingHeight(int maxHeight) const {
    // Inside the 1 px border; the separator above the actions is 1 px too.
    const int contentHeight = content_->totalHeightForWidth(kWidth - 2);
    // The parts that never scroll: two border pixels, the separator, the header and the footer.
    // With a header of 37, a footer of 48 and content of 200 the sum is 88 + 200 = 288; a
    // maxHeight of 240 would win, and the body would scroll.
    int fixed = 2 + 1 + header_->sizeHint().height() + footer_->sizeHint().height();
    // isVisibleTo() tells whether the line would show once the card does. isVisible() would be
    // false before the card is on screen, and the line's height would be missed.
    if (activity_->isVisibleTo(this))
        fixed += activity_->sizeHint().height();
    return std::min(maxHeight, fixed + contentHeight);
}

void CardView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // Moved in by half a pixel so that the 1 px outline falls on whole pixels instead of blurring
    // over two: at width 400 it runs from 0.5 to 399.5.
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kRadius, kRadius);
    painter.fillPath(path, style_.background);
    painter.setPen(QPen(style_.line, 1));
    painter.drawPath(path);
}

void CardView::keyPressEvent(QKeyEvent* event) {
    // Escape is used up only when there is a close action. Otherwise it goes to the base class
    // like any other key, so a parent widget can still handle it.
    if (event->key() == Qt::Key_Escape && actions_.close) {
        actions_.close();
        return;
    }
    QFrame::keyPressEvent(event);
}

} // namespace lumetra::shell::popup
