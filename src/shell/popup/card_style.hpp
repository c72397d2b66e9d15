#pragma once
// The colours and the font the popup cards are drawn with: the pages' colour tokens of the chosen theme (from
// tokens.json, the one category → colour map included) and the pages' font files.
#include <QColor>
#include <QFont>
#include <QString>
#include <string>
#include <string_view>

namespace lumetra::shell::popup {

struct BadgeColours {
    QColor background;
    QColor text;
};

struct CardStyle {
    bool dark = false;
    QColor background; // the card
    QColor text;
    QColor muted; // labels, explanations, hints
    QColor line;  // borders and separators
    QColor tint;  // the corrected text's box
    QColor hover;
    QColor accent; // the primary button
    QColor onAccent;
    QColor accentStrong;
    QColor error;   // the replaced words, a failed save
    QColor success; // the new words, "Looks good", a copied mark
    QColor scroll;  // the scroll bar's handle

    // The badge of a mistake category (punctuation shares grammar's; one the app does not know is neutral).
    BadgeColours category(std::string_view category) const;
    // The badge of a variant's formality (formal, neutral, informal; anything else is neutral).
    BadgeColours formality(std::string_view formality) const;

    static const CardStyle& lightTheme();
    static const CardStyle& darkTheme();

private:
    BadgeColours badge(const std::string& look) const; // the LOOK-bg and LOOK-fg tokens
};

// The pages' font, loaded from the same files once; a family the system has when they cannot be loaded.
QFont cardFont();

// Ensures the pages' font files are registered with Qt; false when none could be loaded.
bool loadCardFont();

} // namespace lumetra::shell::popup
