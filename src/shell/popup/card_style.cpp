/*
 * Builds the popup card's colours and font from the same tokens and font files as the pages. Each
 * theme is filled once from its token table by name and then shared by reference. Badge colours
 * are not stored in the style but looked up per call, in the table that the dark flag selects. A
 * name missing from a table is logged and gives an invalid colour instead of stopping the program.
 */
#include "shell/popup/card_style.hpp"

#include "core/base/log.hpp"
#include "shell/popup/colour_tokens.hpp"

#include <QDir>
#include <QFontDatabase>
#include <QStringList>
#include <algorithm>

namespace lumetra::shell::popup {

namespace {

const Logger kLog("popup");

// "#rrggbb" or "rgba(r, g, b, a)", as the pages write them.
QColor parse(std::string_view value) {
    const QString text = QString::fromUtf8(value.data(), qsizetype(value.size()));
    if (!text.startsWith(QLatin1String("rgba(")))
        return QColor::fromString(text);
    // Drops the five characters of "rgba(" and the closing bracket: "rgba(0, 0, 0, 0.5)" has 18
    // characters, so 12 are kept from position 5, leaving "0, 0, 0, 0.5". Anything but four parts
    // gives an invalid colour.
    const QStringList parts = text.mid(5, text.size() - 6).split(QLatin1Char(','));
    if (parts.size() != 4)
        return {};
    QColor colour(parts[0].trimmed().toInt(), parts[1].trimmed().toInt(), parts[2].trimmed().toInt());
    // Alpha is written as a fraction from 0 to 1, unlike the other three parts, which run from 0
    // to 255.
    colour.setAlphaF(parts[3].trimmed().toFloat());
    return colour;
}

template <std::size_t N> QColor token(const tokens::Token (&theme)[N], std::string_view name) {
    for (const auto& [key, value] : theme)
        if (key == name)
            return parse(value);
    kLog.error("no colour token " + std::string(name));
    return {};
}

// Token names and field names differ in places: "surface-2" becomes tint and "line-strong" becomes
// scroll. Renaming a token shows up here as a logged error at run time, not when compiling.
template <std::size_t N> CardStyle styleOf(bool dark, const tokens::Token (&theme)[N]) {
    CardStyle s;
    s.dark = dark;
    s.background = token(theme, "bg");
    s.text = token(theme, "fg");
    s.muted = token(theme, "muted");
    s.line = token(theme, "line");
    s.tint = token(theme, "surface-2");
    s.hover = token(theme, "hover");
    s.accent = token(theme, "accent");
    s.onAccent = token(theme, "on-accent");
    s.accentStrong = token(theme, "accent-strong");
    s.error = token(theme, "error");
    s.success = token(theme, "success");
    s.scroll = token(theme, "line-strong");
    return s;
}

} // namespace

// Adds the suffixes to the look: "formal" reads "formal-bg" and "formal-fg" from the current
// theme, so both tables need the pair for every look used.
BadgeColours CardStyle::badge(const std::string& look) const {
    const auto colour = [this, &look](const char* part) {
        const std::string name = look + part;
        return dark ? token(tokens::kdark, name) : token(tokens::klight, name);
    };
    return {colour("-bg"), colour("-fg")};
}

// Maps the category to a look through the table and prefixes it with "cat-"; a category that is
// not listed gets the neutral badge.
BadgeColours CardStyle::category(std::string_view category) const {
    for (const auto& [name, look] : tokens::kCategoryLook)
        if (name == category)
            return badge("cat-" + std::string(look));
    return badge("neutral");
}

BadgeColours CardStyle::formality(std::string_view formality) const {
    if (formality == "formal" || formality == "informal")
        return badge(std::string(formality));
    return badge("neutral");
}

const CardStyle& CardStyle::lightTheme() {
    // Built on the first call and kept until the program ends, so callers may hold the reference.
    static const CardStyle style = styleOf(false, tokens::klight);
    return style;
}

const CardStyle& CardStyle::darkTheme() {
    static const CardStyle style = styleOf(true, tokens::kdark);
    return style;
}

// The work is done on the first call and its outcome is kept, so a failure is not retried. Qt's
// font database needs the application object to exist by then. One loaded file is enough for true.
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
    // The result is ignored on purpose of the list below: if the font did not load, Qt goes on to
    // the next family named.
    loadCardFont();
    QFont font(QStringLiteral("IBM Plex Sans"));
    font.setFamilies(
        {QStringLiteral("IBM Plex Sans"), QStringLiteral("DejaVu Sans"), QStringLiteral("sans-serif")});
    // Pixels rather than points, so the size does not depend on the screen's reported DPI.
    font.setPixelSize(13);
    font.setStyleStrategy(QFont::PreferAntialias);
    return font;
}

} // namespace lumetra::shell::popup
