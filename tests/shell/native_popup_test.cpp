// The popup's cards as the core draws them (offscreen): what each card shows in both languages, what its
// buttons do, how tall the panel gets, the theme it follows, and that it never takes the focus. Each card is
// also written to build/popup-screens/ to be looked at.
#include "core/app/i18n.hpp"
#include "core/hotkey/popup_state.hpp"
#include "core/ipc/event_bus.hpp"
#include "shell/popup/native_popup.hpp"
#include "support/test_support.hpp"

#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <cmath>
#include <gtest/gtest.h>

namespace {

using namespace lumetra;
using nlohmann::json;
using shell::popup::CardView;
using shell::popup::NativePopup;

// The payload most tests start from. Its odd entries are deliberate: an empty explanation, and a
// blank suggestion at index 1, which shows whether later suggestions keep their index. Tests that
// need another shape change their own copy.
json correctionPayload() {
    return json{
        {"perceived", "How it sounds: I live in Lisbon and I like it."},
        {"corrected", "Eu moro em Lisboa e gosto muito."},
        {"original", "Eu mora em Lisbon e gosto muito."},
        {"correctionId", 41},
        {"confidence", 0.9},
        {"errors",
         {{{"original", "mora"},
           {"fixed", "moro"},
           {"category", "grammar"},
           {"explanation", "With eu: moro."}},
          {{"original", "Lisbon"}, {"fixed", "Lisboa"}, {"category", "punctuation"}, {"explanation", ""}}}},
        {"suggestions", {"Moro em Lisboa.", "  ", "Vivo em Lisboa."}}};
}

// `epoch` is the account session the look-up belongs to; only the test about ended sessions passes
// one. Two variants with different formality and two candidates are the least that shows the
// numbering of the rows.
json lookupPayload(std::int64_t epoch = 0) {
    return json{
        {"lookupId", "look-1"},
        {"origin", {{"accountEpoch", epoch}, {"profileId", 1}}},
        {"original", "saudade"},
        {"translation", "longing"},
        {"reply", "A deep longing for something absent."},
        {"variants",
         {{{"text", "Tenho saudades tuas."}, {"translation", "I miss you."}, {"formality", "informal"}},
          {{"text", "Sinto a sua falta."}, {"translation", "I miss you."}, {"formality", "formal"}}}},
        {"candidates",
         {{{"text", "ter saudades"}, {"meaning", "to miss"}}, {{"text", "saudade"}, {"meaning", "longing"}}}},
        {"notes", nullptr}};
}

class NativePopupTest : public ::testing::Test {
protected:
    void SetUp() override { attach("en"); }

    // Gives the popup a new translator, recording actions and optionally a fixed theme. It may be
    // called again within a test to change the language, and the recorded lists keep what they
    // hold.
    void attach(const std::string& language, std::optional<std::string> theme = std::nullopt) {
        texts = std::make_unique<app::Translator>(app::Dictionaries::builtIn(), language);
        shell::popup::CardActions actions;
        // Returning true reports a successful copy, after which the button shows "Copied!".
        actions.copy = [this](const std::string& text) {
            copied.push_back(text);
            return true;
        };
        actions.markSuggestion = [this](std::int64_t id, std::size_t index) {
            marked.emplace_back(id, index);
        };
        // Throws before recording anything, so a failed save leaves `saved` as it was.
        actions.saveCandidate = [this](const std::string& lookupId, std::size_t index) {
            if (failSave)
                throw std::runtime_error("the store is read-only");
            saved.emplace_back(lookupId, index);
        };
        actions.discuss = [this](const json& payload) { discussed.push_back(payload); };
        popup.attach(*texts, actions, theme);
    }

    // Searches the card drawn at this moment and gives null when there is no card or no such
    // child. Look a child up again after showing another card instead of keeping the pointer.
    template <class T> T* child(const char* name) const {
        return popup.card() ? popup.card()->findChild<T*>(QLatin1String(name)) : nullptr;
    }
    // A missing label gives a readable text instead of a null pointer, so the comparison fails and
    // names the label.
    QString label(const char* name) const {
        auto* l = child<QLabel>(name);
        return l ? l->text() : QStringLiteral("<missing %1>").arg(QLatin1String(name));
    }
    // `show` gives its result asynchronously, so it is run to its end here. A failed ASSERT leaves
    // only this helper.
    void showNow() {
        const auto shown = test::run(popup.show());
        ASSERT_TRUE(shown) << shown.error();
        EXPECT_TRUE(popup.isVisible());
    }
    // Writes the panel to build/popup-screens/NAME.png; returns the image.
    QImage screenshot(const std::string& name) {
        // Handles pending layout and paint events first, so the picture shows the current card.
        QApplication::processEvents();
        const QImage image = popup.window()->grab().toImage();
        const QString dir =
            QString::fromLocal8Bit(qgetenv("LUMETRA_BINARY_DIR")) + QStringLiteral("/popup-screens");
        QDir().mkpath(dir);
        image.save(dir + QLatin1Char('/') + QString::fromStdString(name) + QStringLiteral(".png"));
        return image;
    }

    // The only link between `state` and `popup`: the tests put cards into `state`, it announces
    // them on the bus, and `popup` draws them. It is declared first because both are built with
    // it, and so it is also destroyed last.
    ipc::EventBus bus;
    hotkey::PopupState state{bus};
    NativePopup popup{bus};
    std::unique_ptr<app::Translator> texts;
    std::vector<std::string> copied;
    std::vector<std::pair<std::int64_t, std::size_t>> marked;
    std::vector<std::pair<std::string, std::size_t>> saved;
    std::vector<json> discussed;
    bool failSave = false;
};

TEST_F(NativePopupTest, TheCorrectionCardShowsEachPartInBothLanguages) {
    // `badge0` and `badge1` follow the order of the payload's errors, grammar before punctuation.
    const struct {
        const char* language;
        const char* title;
        const char* corrected;
        const char* badge0; // grammar
        const char* badge1; // punctuation
        const char* copy;
    } cases[] = {
        {"en", "2 fixes", "CORRECTED", "Grammar", "Punctuation", "Copy corrected"},
        {"ru", "2 исправления", "ИСПРАВЛЕНО", "Грамматика", "Пунктуация", "Копировать исправленное"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language);
        // The language has to be changed before the card is shown, so that it is drawn with the
        // new texts.
        attach(c.language);
        state.showCorrection(correctionPayload());
        ASSERT_NE(popup.card(), nullptr);
        EXPECT_EQ(label("popupTitle"), QString::fromUtf8(c.title));
        EXPECT_EQ(label("badge0"), QString::fromUtf8(c.badge0));
        EXPECT_EQ(label("badge1"), QString::fromUtf8(c.badge1));
        EXPECT_EQ(child<QPushButton>("copyCorrected")->text(), QString::fromUtf8(c.copy));
        // The section label is searched for by its text among all labels of the card.
        bool hasLabel = false;
        for (auto* l : popup.card()->findChildren<QLabel*>())
            hasLabel = hasLabel || l->text() == QString::fromUtf8(c.corrected);
        EXPECT_TRUE(hasLabel) << "no section label " << c.corrected;
        // The paraphrase keeps its "How it sounds: " apart; the changed words are marked in the text.
        EXPECT_TRUE(label("perceived").contains(QStringLiteral("How it sounds: </span>I live in Lisbon")));
        // The closing tag directly after the word shows that the word has a span of its own.
        EXPECT_TRUE(label("corrected").contains(QStringLiteral(">moro</span>")));
        EXPECT_TRUE(label("corrected").contains(QStringLiteral(">Lisboa</span>")));
        // "gosto" is the same in both sentences, so it must not be marked.
        EXPECT_FALSE(label("corrected").contains(QStringLiteral(">gosto</span>")));
        // The blank suggestion has no row; the others keep their positions.
        EXPECT_NE(child<QPushButton>("copySuggestion0"), nullptr);
        EXPECT_EQ(child<QPushButton>("copySuggestion1"), nullptr);
        EXPECT_NE(child<QPushButton>("copySuggestion2"), nullptr);
        screenshot(std::string("correction-") + c.language);
        // Empties the state, so that the next language starts without a card.
        state.clear();
    }
}

TEST_F(NativePopupTest, CardsUseThePagesFont) {
    // The font has to be loaded first; otherwise Qt would quietly substitute another family.
    ASSERT_TRUE(shell::popup::loadCardFont());
    state.showCorrection(correctionPayload());
    // QFontInfo names the family really used for drawing, whereas the QFont alone would only
    // repeat the one asked for.
    EXPECT_EQ(QFontInfo(child<QLabel>("corrected")->font()).family(), QStringLiteral("IBM Plex Sans"));
    EXPECT_EQ(QFontInfo(child<QLabel>("popupTitle")->font()).family(), QStringLiteral("IBM Plex Sans"));
}

// Relative luminance as WCAG defines it: each channel is made linear, then weighted. The weights
// add up to 1, so black gives 0 and white gives 1.
double luminance(const QColor& c) {
    auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

// The lighter colour goes on top whichever argument it is, so the order does not matter. Black on
// white gives 1.05 / 0.05 = 21, and two equal colours give 1.
double contrast(const QColor& a, const QColor& b) {
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// 4.5 is the contrast WCAG asks of normal text at level AA. A colour changed in either theme has
// to keep this for each background it is paired with here.
TEST(CardStyle, EveryTextColourReadsAtFourAndAHalfToOneInBothThemes) {
    using shell::popup::CardStyle;
    for (const CardStyle* s : {&CardStyle::lightTheme(), &CardStyle::darkTheme()}) {
        SCOPED_TRACE(s->dark ? "dark" : "light");
        // One entry for each combination of text and background the cards use outside the badges.
        // A new combination in the style needs an entry here to be checked.
        const struct {
            const char* what;
            QColor text, background;
        } pairs[] = {
            {"text", s->text, s->background},
            {"labels and hints", s->muted, s->background},
            {"the corrected text", s->text, s->tint},
            {"its changed words", s->success, s->tint},
            {"a replaced word", s->error, s->background},
            {"a new word", s->success, s->background},
            {"the primary button", s->onAccent, s->accent},
            {"the primary button, hovered", s->onAccent, s->accentStrong},
        };
        for (const auto& p : pairs)
            EXPECT_GE(contrast(p.text, p.background), 4.5) << p.what;
        // Badges bring their own background, so their text is measured against that and not
        // against the card.
        for (const char* category : {"grammar", "word-choice", "style", "meaning", "punctuation", "other"})
            EXPECT_GE(contrast(s->category(category).text, s->category(category).background), 4.5)
                << category;
        for (const char* formality : {"formal", "neutral", "informal"})
            EXPECT_GE(contrast(s->formality(formality).text, s->formality(formality).background), 4.5)
                << formality;
        // These have no text colour to be measured against, so it is only checked that they are
        // set.
        EXPECT_TRUE(s->background.isValid() && s->hover.isValid() && s->scroll.isValid());
    }
}

TEST_F(NativePopupTest, OneCategoryColourMapAndTextIsEscaped) {
    json payload = correctionPayload();
    // Becomes the third error, so its widgets are `badge2` and `fix2`.
    payload["errors"].push_back({{"original", "<b>x</b>"},
                                 {"fixed", "<i>y</i>"},
                                 {"category", "invented"},
                                 {"explanation", "<img>"}});
    state.showCorrection(payload);
    // Punctuation shares grammar's colours, a category the app does not know is neutral and keeps its name.
    const auto& style = shell::popup::CardStyle::lightTheme();
    // The style sheet is searched for the colour written as "#aarrggbb", the form HexArgb gives.
    EXPECT_TRUE(child<QLabel>("badge0")->styleSheet().contains(
        style.category("grammar").background.name(QColor::HexArgb)));
    // Comparing the whole style sheets covers the text colour as well as the background.
    EXPECT_EQ(child<QLabel>("badge1")->styleSheet(), child<QLabel>("badge0")->styleSheet());
    EXPECT_EQ(label("badge2"), QStringLiteral("invented"));
    // The empty category is looked up on purpose: it gives the neutral colours an unknown name
    // falls back to.
    EXPECT_TRUE(
        child<QLabel>("badge2")->styleSheet().contains(style.category("").background.name(QColor::HexArgb)));
    // Without this difference the checks above could not tell a neutral badge from a grammar one.
    EXPECT_NE(style.category("").background, style.category("grammar").background);
    // Model output is text, never markup.
    EXPECT_TRUE(label("fix2").contains(QStringLiteral("&lt;b&gt;x&lt;/b&gt;")));
    // The label shows rich text, so an unescaped tag from the payload would be rendered instead of
    // shown.
    EXPECT_FALSE(label("fix2").contains(QStringLiteral("<b>")));
    // What a screen reader says for a change.
    EXPECT_EQ(child<QLabel>("fix0")->accessibleName(), QStringLiteral("“mora” corrected to “moro”"));
}

TEST_F(NativePopupTest, CopyButtonsCopyMarkAndTheMarkGoes) {
    state.showCorrection(correctionPayload());
    auto* copy = child<QPushButton>("copyCorrected");
    // `click` runs the connected handlers before it returns, so the results can be checked at
    // once.
    copy->click();
    EXPECT_EQ(copied, std::vector<std::string>{"Eu moro em Lisboa e gosto muito."});
    EXPECT_EQ(copy->text(), QStringLiteral("Copied!"));
    // The button gets its text back by itself after a while; 5000 ms is only the upper limit of
    // the wait.
    EXPECT_TRUE(test::waitUntil([&] { return copy->text() == QStringLiteral("Copy corrected"); }, 5000));

    child<QPushButton>("copySuggestion2")->click();
    EXPECT_EQ(copied.back(), "Vivo em Lisboa.");
    ASSERT_EQ(marked.size(), 1u);
    // The index is the one in the payload, 2, although the row is only the second one shown. 41 is
    // the payload's `correctionId`.
    EXPECT_EQ(marked[0], std::make_pair(std::int64_t(41), std::size_t(2)));
    EXPECT_EQ(child<QPushButton>("copySuggestion2")->accessibleName(), QStringLiteral("Copy"));

    // A correction that was not stored is copied but not marked.
    json unstored = correctionPayload();
    unstored["correctionId"] = 0;
    state.showCorrection(unstored);
    child<QPushButton>("copySuggestion0")->click();
    EXPECT_EQ(copied.back(), "Moro em Lisboa.");
    // Still the one mark from before, although the text itself was copied.
    EXPECT_EQ(marked.size(), 1u);
}

// Russian chooses the form by the last digits: 1 and 21 take the singular, 5 takes the genitive
// plural. 21 is there because a plain comparison with 1 would get it wrong.
TEST_F(NativePopupTest, TheTitleCountsTheFixesInTheLanguagesPlural) {
    const struct {
        const char* language;
        int fixes;
        const char* title;
    } cases[] = {
        {"en", 1, "1 fix"},         {"en", 5, "5 fixes"},         {"ru", 1, "1 исправление"},
        {"ru", 5, "5 исправлений"}, {"ru", 21, "21 исправление"},
    };
    for (const auto& c : cases) {
        attach(c.language);
        json payload = correctionPayload();
        // The two errors of the sample are dropped, so the number of entries is exactly `fixes`.
        payload["errors"] = json::array();
        for (int i = 0; i < c.fixes; ++i)
            payload["errors"].push_back({{"original", "a"}, {"fixed", "b"}, {"category", "style"}});
        state.showCorrection(payload);
        EXPECT_EQ(label("popupTitle"), QString::fromUtf8(c.title)) << c.language << " " << c.fixes;
    }
}

// The payload still contains the corrected text. That there are no errors is enough to leave out
// both the text and its copy button.
TEST_F(NativePopupTest, ATextWithoutFixesLooksGoodAndOffersOnlyClose) {
    json payload = correctionPayload();
    payload["errors"] = json::array();
    payload["suggestions"] = json::array();
    state.showCorrection(payload);
    EXPECT_EQ(label("popupTitle"), QStringLiteral("Looks good"));
    EXPECT_EQ(child<QPushButton>("copyCorrected"), nullptr);
    EXPECT_EQ(child<QLabel>("corrected"), nullptr);
    EXPECT_NE(child<QPushButton>("close"), nullptr);
}

TEST_F(NativePopupTest, TheLookUpCardSavesCandidatesAndOpensTheChat) {
    state.showCard("lookup", lookupPayload());
    EXPECT_EQ(label("popupTitle"), QStringLiteral("Look-up"));
    EXPECT_EQ(label("term"), QStringLiteral("saudade"));
    EXPECT_EQ(label("translation"), QStringLiteral("longing"));
    EXPECT_EQ(label("variant0"), QStringLiteral("Tenho saudades tuas."));
    EXPECT_EQ(label("formality0"), QStringLiteral("Informal"));
    EXPECT_EQ(label("formality1"), QStringLiteral("Formal"));
    // The number is the count of candidates in the payload.
    EXPECT_EQ(child<QPushButton>("jumpCandidates")->text(), QStringLiteral("For practice · 2"));
    screenshot("lookup-en");

    auto* save = child<QPushButton>("save0");
    save->click();
    // The look-up's id and the candidate's index together tell the action what to save.
    EXPECT_EQ(saved, (std::vector<std::pair<std::string, std::size_t>>{{"look-1", 0}}));
    EXPECT_EQ(save->text(), QStringLiteral("Saved"));
    EXPECT_FALSE(save->isEnabled()) << "a saved candidate is saved once";

    // From here on the action throws; the card has to catch it and show the failure in the row
    // concerned.
    failSave = true;
    auto* second = child<QPushButton>("save1");
    second->click();
    EXPECT_TRUE(second->isEnabled()) << "a failed save may be tried again";
    EXPECT_EQ(second->text(), QStringLiteral("Save"));
    EXPECT_FALSE(child<QLabel>("saveFailed1")->isHidden());
    // The first row was saved before, so the message must appear only in the row that failed.
    EXPECT_TRUE(child<QLabel>("saveFailed0")->isHidden());

    // Shown first, because closing a popup that is visible is part of what the button is tested
    // for.
    showNow();
    int hidden = 0;
    bus.listen("popup-hidden", [&](const json&) { ++hidden; });
    child<QPushButton>("discuss")->click();
    ASSERT_EQ(discussed.size(), 1u);
    // The question is the `original` of the look-up, while the rest of the answer goes along under
    // `result`.
    EXPECT_EQ(discussed[0]["question"], "saudade");
    EXPECT_EQ(discussed[0]["result"]["translation"], "longing");
    EXPECT_EQ(discussed[0]["result"]["variants"].size(), 2u);
    EXPECT_EQ(discussed[0]["origin"]["profileId"], 1);
    EXPECT_FALSE(popup.isVisible());
    EXPECT_EQ(hidden, 1);
    // The card is also gone from the core's state, so a later announcement does not bring it back.
    EXPECT_FALSE(state.hasCard());
}

TEST_F(NativePopupTest, OneCandidateHasNoLabelAndNoJumpSeveralScrollIntoView) {
    json one = lookupPayload();
    one["candidates"] = json::array({{{"text", "ter saudades"}, {"meaning", "to miss"}}});
    state.showCard("lookup", one);
    EXPECT_EQ(child<QPushButton>("jumpCandidates"), nullptr);
    // The label would be in capitals, as section labels are. No label of the card may carry it.
    for (auto* l : popup.card()->findChildren<QLabel*>())
        EXPECT_NE(l->text(), QStringLiteral("FOR PRACTICE"));
    EXPECT_NE(child<QPushButton>("save0"), nullptr);

    // A long answer puts the candidates below the fold: the jump button brings them into view.
    json tall = lookupPayload();
    // 400 times "word " is a reply of 2000 characters. With the twelve added variants there are
    // fourteen, more than the panel can show at once.
    std::string reply;
    for (int i = 0; i < 400; ++i)
        reply += "word ";
    tall["reply"] = reply;
    for (int i = 0; i < 12; ++i)
        tall["variants"].push_back(
            {{"text", "Mais um exemplo."}, {"translation", "One more example."}, {"formality", "neutral"}});
    state.showCard("lookup", tall);
    showNow();
    QScrollBar* bar = popup.card()->body()->verticalScrollBar();
    ASSERT_EQ(bar->value(), 0);
    // Makes sure that there is something to scroll; otherwise the jump could not be observed.
    ASSERT_GT(bar->maximum(), 0);
    child<QPushButton>("jumpCandidates")->click();
    EXPECT_GT(bar->value(), 0);
    // Lets pending layout events finish before positions are measured.
    QApplication::processEvents();
    const QLabel* first = child<QLabel>("candidate0");
    // The label's top-left corner in the coordinates of the visible area: a y from 0 up to just
    // below its height means that the top of the row can be seen.
    const QPoint top = first->mapTo(popup.card()->body()->viewport(), QPoint(0, 0));
    EXPECT_GE(top.y(), 0);
    EXPECT_LT(top.y(), popup.card()->body()->viewport()->height());
}

TEST_F(NativePopupTest, ALookUpOfAnEarlierAccountSessionIsNotShown) {
    state.showCard("lookup", lookupPayload(3));
    ASSERT_NE(popup.card(), nullptr);
    // Starts session 4, so the card from session 3 has to go at once, without a new state being
    // announced.
    bus.emit("chat-account-reset", json{{"accountEpoch", 4}});
    EXPECT_EQ(popup.card(), nullptr) << "the shown look-up of the ended session stays";
    // An answer that arrives after its session has ended is refused as well.
    state.showCard("lookup", lookupPayload(3));
    EXPECT_EQ(popup.card(), nullptr);
    // Belongs to the current session and is drawn, so the refusal does not outlast the stale
    // answers.
    state.showCard("lookup", lookupPayload(4));
    EXPECT_NE(popup.card(), nullptr);
}

TEST_F(NativePopupTest, NoticesAndCardsThatCannotBeDrawnSaySo) {
    state.showCard("notice", json{{"title", "Lumetra"}, {"text", "Nothing answers at 127.0.0.1:11434."}});
    EXPECT_EQ(label("popupTitle"), QStringLiteral("Lumetra"));
    EXPECT_EQ(label("noticeText"), QStringLiteral("Nothing answers at 127.0.0.1:11434."));
    screenshot("notice-en");

    // Two ways to be undrawable: a payload of the wrong type, and one that is too large. The text
    // alone already has kMaxCardPayload characters, so the JSON around it goes over the limit.
    const json unavailable[] = {
        json{{"type", "lookup"}, {"payload", "not an object"}},
        json{{"type", "correction"}, {"payload", {{"corrected", std::string(hotkey::kMaxCardPayload, 'x')}}}},
    };
    for (const auto& card : unavailable) {
        state.showCard(card["type"], card["payload"]);
        EXPECT_EQ(label("noticeText"), QStringLiteral("This result could not be shown. Try again."))
            << card.dump(0).substr(0, 60);
    }
    // A notice without text, or a kind no card exists for, draws nothing.
    state.showCard("notice", json{{"title", "x"}, {"text", " "}});
    // The notice from the loop was still drawn, so this also shows that an undrawable card removes
    // the one before it.
    EXPECT_EQ(popup.card(), nullptr);
    state.showCard("chart", json::object());
    EXPECT_EQ(popup.card(), nullptr);
}

TEST_F(NativePopupTest, ThePanelTakesItsCardsHeightUpToTheScreenAndScrollsInside) {
    state.showCard("notice", json{{"title", "Lumetra"}, {"text", "Short."}});
    showNow();
    // The available geometry leaves out the areas the desktop reserves, such as panels.
    const int screenHeight = popup.window()->screen()->availableGeometry().height();
    const int shortHeight = popup.window()->height();
    EXPECT_LT(shortHeight, 250);
    EXPECT_EQ(popup.window()->width(), CardView::kWidth);
    // A maximum of 0 means that the whole content fits without scrolling.
    EXPECT_EQ(popup.card()->body()->verticalScrollBar()->maximum(), 0);

    json payload = correctionPayload();
    // 60 on top of the sample's two errors makes 62, far more than the height of the screen can
    // hold.
    for (int i = 0; i < 60; ++i)
        payload["errors"].push_back(
            {{"original", "a"},
             {"fixed", "b"},
             {"category", "style"},
             {"explanation", "Long enough to wrap onto a second line of the card, surely."}});
    state.showCorrection(payload);
    QApplication::processEvents();
    // 24 is twice the margin of 12 checked below, once above the panel and once beneath it.
    EXPECT_EQ(popup.window()->height(), screenHeight - 24);
    EXPECT_GT(popup.card()->body()->verticalScrollBar()->maximum(), 0) << "the content does not scroll";
    // Placed at the top-right of the work area.
    const QRect area = popup.window()->screen()->availableGeometry();
    // `right()` is the last column inside a QRect on both sides, so the difference is exactly the
    // margin.
    EXPECT_EQ(popup.window()->geometry().right(), area.right() - 12);
    EXPECT_EQ(popup.window()->geometry().top(), area.top() + 12);
}

TEST_F(NativePopupTest, TheThemeIsFollowedLive) {
    state.showCorrection(correctionPayload());
    showNow();
    const auto& light = shell::popup::CardStyle::lightTheme();
    const auto& dark = shell::popup::CardStyle::darkTheme();
    // Takes a pixel three rows below the top edge, where the card's plain background is expected,
    // and writes the picture on the way.
    auto background = [&] {
        return screenshot(popup.dark() ? "correction-en-dark" : "correction-en-light").pixelColor(200, 3);
    };
    bus.emit("local-storage-changed", json{{"key", "lumetra.theme"}, {"value", "light"}});
    EXPECT_EQ(background(), light.background);
    bus.emit("local-storage-changed", json{{"key", "lumetra.theme"}, {"value", "dark"}});
    EXPECT_TRUE(popup.dark());
    EXPECT_EQ(background(), dark.background);
    // The card is the same one, drawn again.
    EXPECT_EQ(label("popupTitle"), QStringLiteral("2 fixes"));
    // The value would mean the light theme, but the key is another one, so the theme must stay
    // dark.
    bus.emit("local-storage-changed", json{{"key", "lumetra.sidebar-collapsed"}, {"value", "light"}});
    EXPECT_TRUE(popup.dark());

    // "system" follows the desktop's colours, also when they change while the card is shown.
    const QPalette desktop = QApplication::palette();
    QPalette darkDesktop = desktop;
    // Only the window colour is changed, and that is enough for "system" to count as dark.
    darkDesktop.setColor(QPalette::Window, QColor("#202020"));
    QApplication::setPalette(darkDesktop);
    bus.emit("local-storage-changed", json{{"key", "lumetra.theme"}, {"value", "system"}});
    EXPECT_TRUE(popup.dark());
    QPalette lightDesktop = desktop;
    lightDesktop.setColor(QPalette::Window, QColor("#f4f4f4"));
    QApplication::setPalette(lightDesktop);
    // Lets the palette change reach the popup before its theme is read.
    QApplication::processEvents();
    EXPECT_FALSE(popup.dark());
    EXPECT_EQ(background(), light.background);
    QApplication::setPalette(desktop);

    // Here the theme comes with `attach` instead of over the bus. The cards that follow only
    // produce pictures to look at.
    attach("ru", "dark");
    state.showCard("lookup", lookupPayload());
    screenshot("lookup-ru-dark");
    state.showCard("notice",
                   json{{"title", "Lumetra"}, {"text", "Ничего не отвечает по адресу 127.0.0.1:11434."}});
    screenshot("notice-ru-dark");
    state.showCorrection(correctionPayload());
    screenshot("correction-ru-dark");
}

// That the focus stays with the other application under a real window manager is a desktop test's to show.
TEST_F(NativePopupTest, EscapeAndCloseCloseItAndNothingInItTakesTheFocus) {
    int hidden = 0;
    bus.listen("popup-hidden", [&](const json&) { ++hidden; });
    state.showCorrection(correctionPayload());
    showNow();
    EXPECT_TRUE(popup.window()->windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus));
    EXPECT_TRUE(popup.window()->testAttribute(Qt::WA_ShowWithoutActivating));
    // Goes through all buttons of the card, so a button added later is covered without a change
    // here.
    for (auto* button : popup.card()->findChildren<QPushButton*>()) {
        EXPECT_EQ(button->focusPolicy(), Qt::NoFocus) << button->objectName().toStdString();
        // Every control has a name a screen reader says, the icon-only ones included.
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(button);
        // An ASSERT, because the next line uses the pointer.
        ASSERT_NE(accessible, nullptr);
        EXPECT_FALSE(accessible->text(QAccessible::Name).isEmpty()) << button->objectName().toStdString();
    }
    EXPECT_EQ(QAccessible::queryAccessibleInterface(child<QPushButton>("closeX"))->text(QAccessible::Name),
              QStringLiteral("Close"));
    EXPECT_EQ(popup.card()->focusPolicy(), Qt::NoFocus);

    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    // The key press is sent straight to the card, because the popup takes no focus and so would
    // get no key presses through the usual way. `sendEvent` returns only after it has been
    // handled.
    QApplication::sendEvent(popup.card(), &escape);
    EXPECT_FALSE(popup.isVisible());
    EXPECT_EQ(hidden, 1);
    EXPECT_FALSE(state.hasCard());

    // The state was emptied by Escape, so a card has to be put in again before the second way of
    // closing is tried.
    state.showCorrection(correctionPayload());
    showNow();
    child<QPushButton>("closeX")->click();
    EXPECT_FALSE(popup.isVisible());
    EXPECT_EQ(hidden, 2);
    EXPECT_EQ(child<QPushButton>("closeX"), nullptr) << "the closed card stays drawn";

    // Where the desktop binds the keys, Escape reaches nobody: the card shows no hint for it.
    state.setEscapeCloses(false);
    state.showCorrection(correctionPayload());
    // `isHidden` tells whether the label itself was hidden. `isVisible` would not do, since the
    // popup is closed at this point and nothing in it is visible.
    EXPECT_TRUE(child<QLabel>("escHint")->isHidden());
    // The setting also reaches a card that is already drawn; no new one is shown in between.
    state.setEscapeCloses(true);
    EXPECT_FALSE(child<QLabel>("escHint")->isHidden());
}

TEST_F(NativePopupTest, ItSaysWhileTheLocalModelIsWorking) {
    state.showCard("lookup", lookupPayload());
    EXPECT_TRUE(child<QLabel>("localActivity")->isHidden());
    // The second argument says that a hotkey is waiting for the model. With a card present, the
    // text goes into that card's own line.
    popup.setLocalActivity(texts->text("localModel.working", {{"seconds", 12}}), true);
    EXPECT_FALSE(child<QLabel>("localActivity")->isHidden());
    EXPECT_EQ(label("localActivity"), QStringLiteral("Local model working… 12 s"));
    // A card drawn while it works says so too.
    state.showCorrection(correctionPayload());
    // The label is looked up again on the new card, which has to take over the activity text set
    // earlier.
    EXPECT_EQ(label("localActivity"), QStringLiteral("Local model working… 12 s"));
    // Without a text the work is over and the line is hidden, while the card stays.
    popup.setLocalActivity(std::nullopt, false);
    EXPECT_TRUE(child<QLabel>("localActivity")->isHidden());
}

TEST_F(NativePopupTest, WithNoCardAHotkeyWaitingForTheLocalModelIsShownItsOwn) {
    int hidden = 0;
    bus.listen("popup-hidden", [&](const json&) { ++hidden; });
    // Not for a call of the main window.
    popup.setLocalActivity(texts->text("localModel.working", {{"seconds", 1}}), false);
    EXPECT_FALSE(popup.isVisible());

    // With no card to write into, the popup draws a notice of its own and shows itself; `showNow`
    // is not called.
    popup.setLocalActivity(texts->text("localModel.working", {{"seconds", 1}}), true);
    ASSERT_TRUE(popup.isVisible());
    EXPECT_EQ(label("noticeText"), QStringLiteral("Local model working… 1 s"));
    // Each new text replaces the one in the notice already shown.
    popup.setLocalActivity(texts->text("localModel.working", {{"seconds", 2}}), true);
    EXPECT_EQ(label("noticeText"), QStringLiteral("Local model working… 2 s"));
    EXPECT_FALSE(state.hasCard()) << "the core's popup state holds results only";
    // A republished state without a card leaves it; the result replaces it and stays once the model is done.
    state.setEscapeCloses(false);
    EXPECT_EQ(label("noticeText"), QStringLiteral("Local model working… 2 s"));
    state.showCorrection(correctionPayload());
    // Ending the activity removes only the popup's own notice, so the correction that has replaced
    // it stays.
    popup.setLocalActivity(std::nullopt, false);
    EXPECT_EQ(label("popupTitle"), QStringLiteral("2 fixes"));
    EXPECT_TRUE(popup.isVisible());

    // Without a result (stopped, failed) the card goes when the model is done; closing it tells nobody.
    state.clear();
    // Back to no card and a hidden popup, the starting point for a run that ends without a result.
    popup.hide();
    popup.setLocalActivity(texts->text("localModel.working", {{"seconds", 3}}), true);
    ASSERT_TRUE(popup.isVisible());
    popup.setLocalActivity(std::nullopt, false);
    EXPECT_FALSE(popup.isVisible());
    EXPECT_EQ(popup.card(), nullptr);
    popup.setLocalActivity(texts->text("localModel.working", {{"seconds", 4}}), true);
    child<QPushButton>("closeX")->click();
    EXPECT_FALSE(popup.isVisible());
    // Counts over the whole test: neither `hide`, nor the end of the work, nor closing the notice
    // by its button announces "popup-hidden".
    EXPECT_EQ(hidden, 0);
}

} // namespace
