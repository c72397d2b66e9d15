#pragma once
// One popup card drawn with widgets: the header (mark, title, Escape hint, close), the content that scrolls
// inside the card, and the actions. Learner text and model output are shown as plain text only.
#include "core/app/i18n.hpp"
#include "core/hotkey/popup_card.hpp"
#include "shell/popup/card_style.hpp"

#include <QFrame>
#include <QPointer>
#include <QTimer>
#include <functional>
#include <map>
#include <optional>
#include <string>

class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace lumetra::shell::popup {

// What the card's buttons do; each may be empty (the button then does nothing but its mark).
struct CardActions {
    std::function<bool(const std::string& text)> copy; // true when the clipboard took the text
    std::function<void(std::int64_t correctionId, std::size_t index)> markSuggestion;
    // Saves candidate `index` of look-up `lookupId` for practice; throws when it cannot.
    std::function<void(const std::string& lookupId, std::size_t index)> saveCandidate;
    std::function<void(const nlohmann::json& payload)> discuss;
    std::function<void()> close;
};

struct CardOptions {
    bool escapeCloses = true;  // shows the Escape hint
    std::string localActivity; // "Local model working… 12 s" while a local model runs, else empty
};

class CardView : public QFrame {
public:
    // How long "Copied!" and a copied suggestion's mark stay.
    static constexpr int kCopiedMarkMs = 1500;
    static constexpr int kWidth = 400;
    static constexpr int kRadius = 12;

    CardView(const hotkey::PopupCard& card, const app::Translator& texts, const CardStyle& style,
             CardActions actions, const CardOptions& options, QWidget* parent = nullptr);

    // The height the card needs at its width, at most `maxHeight`; the rest scrolls inside.
    int fittingHeight(int maxHeight) const;
    void setLocalActivity(const std::string& text);
    QScrollArea* body() const { return body_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void buildHeader(const QString& title, bool good);
    QVBoxLayout* section(const char* labelKey);
    QLabel* paragraph(const QString& text, QWidget* parent = nullptr);
    QPushButton* button(const QString& text, const char* name, bool primary);
    void buildCorrection(const hotkey::CorrectionCard& card);
    void buildLookup(const hotkey::LookupCard& card);
    void buildMessage(const std::string& title, const std::string& text);
    void addFooterButton(QPushButton* button);
    QString t(const char* key, const nlohmann::json& args = nlohmann::json::object()) const;
    QString badgeSheet(const BadgeColours& colours) const;

    const app::Translator& texts_;
    const CardStyle& style_;
    CardActions actions_;
    QVBoxLayout* outer_ = nullptr;
    QWidget* header_ = nullptr;
    QLabel* activity_ = nullptr;
    QScrollArea* body_ = nullptr;
    QVBoxLayout* content_ = nullptr;
    QWidget* footer_ = nullptr;
    QTimer correctedMark_;
    QTimer suggestionMark_;
    std::map<std::size_t, QPointer<QPushButton>> suggestionButtons_;
};

} // namespace lumetra::shell::popup
