#include "shell/popup/card_style.hpp"

#include "core/base/log.hpp"

#include <QDir>
#include <QFontDatabase>
#include <QStringList>
#include <algorithm>

namespace lumetra::shell::popup {

namespace {

const Logger kLog("popup");

struct Badges {
    BadgeColours grammar, wordChoice, style, meaning, neutral, formal, informal;
};

const Badges& badges(bool dark) {
    static const Badges lightBadges{{"#e6eefc", "#1f4fa3"}, {"#f3e8fb", "#6b2fa0"}, {"#eceef1", "#454d5a"},
                                    {"#fdecea", "#a3281b"}, {"#efeeea", "#4f4e4a"}, {"#e3eeea", "#24564b"},
                                    {"#fdf0dc", "#7f4500"}};
    static const Badges darkBadges{{"#1e2b45", "#a7c3f7"}, {"#30243f", "#d4b0f2"}, {"#2b2e33", "#c6ccd4"},
                                   {"#3f2323", "#f6ada3"}, {"#2b2c2f", "#cfcdc7"}, {"#1f3630", "#8fd3c0"},
                                   {"#3a2c17", "#f0c27a"}};
    return dark ? darkBadges : lightBadges;
}

} // namespace

BadgeColours CardStyle::category(std::string_view category) const {
    const Badges& b = badges(dark);
    if (category == "grammar" || category == "punctuation")
        return b.grammar;
    if (category == "word-choice")
        return b.wordChoice;
    if (category == "style")
        return b.style;
    if (category == "meaning")
        return b.meaning;
    return b.neutral;
}

BadgeColours CardStyle::formality(std::string_view formality) const {
    const Badges& b = badges(dark);
    if (formality == "formal")
        return b.formal;
    if (formality == "informal")
        return b.informal;
    return b.neutral;
}

const CardStyle& CardStyle::lightTheme() {
    static const CardStyle style{false,     "#fbfaf7",   "#1d1d1b", "#63625d", "#e4e1da",
                                 "#f3f1ec", "#0d1d1d1b", "#2f6b5e", "#ffffff", "#24564b",
                                 "#b42318", "#067647",   "#b9b6ae"};
    return style;
}

const CardStyle& CardStyle::darkTheme() {
    static const CardStyle style{true,      "#1e1f22",   "#e8e6e1", "#a3a198", "#3d3f43",
                                 "#24262a", "#0dffffff", "#6fbfa9", "#0f1f1b", "#8fd3c0",
                                 "#f07064", "#47cd89",   "#5f5e58"};
    return style;
}

bool loadCardFont() {
    // The files the pages load, from the front end built into this executable; WOFF 2 where this Qt's
    // FreeType reads it, else the WOFF beside it.
    static const bool loaded = [] {
        const QDir assets(QStringLiteral(":/ui/assets"));
        int count = 0;
        QStringList names = assets.entryList({QStringLiteral("ibm-plex-sans-*.woff2")}, QDir::Files);
        // Qt keeps one file per family and style: the Latin subset comes first, the others fill its gaps.
        std::stable_partition(names.begin(), names.end(), [](const QString& n) {
            return n.startsWith(QLatin1String("ibm-plex-sans-latin-"));
        });
        for (const QString& name : names) {
            if (QFontDatabase::addApplicationFont(assets.filePath(name)) >= 0 ||
                QFontDatabase::addApplicationFont(assets.filePath(name.chopped(1))) >= 0)
                ++count;
            else
                kLog.warn("font not loaded: " + name.toStdString());
        }
        return count > 0;
    }();
    return loaded;
}

QFont cardFont() {
    loadCardFont();
    QFont font(QStringLiteral("IBM Plex Sans"));
    font.setFamilies(
        {QStringLiteral("IBM Plex Sans"), QStringLiteral("DejaVu Sans"), QStringLiteral("sans-serif")});
    font.setPixelSize(13);
    font.setStyleStrategy(QFont::PreferAntialias);
    return font;
}

} // namespace lumetra::shell::popup
