/*
 * Checks that a learning unit, a text with its meaning, is short, single-paragraph material in the
 * expected languages, and converts units to and from JSON. Both validateLearningUnit overloads
 * feed validate, which runs checkFace on the text and then on the meaning and stops at the first
 * failure. A passing unit is rebuilt from the cleaned strings, so callers should use the returned
 * unit rather than their input. The language check relies on matchProfileLanguage, which lets
 * undetermined text through.
 */
#include "core/text/learning_unit.hpp"

#include "core/base/text.hpp"
#include "core/text/language_match.hpp"
#include "core/text/learner_text.hpp"
#include "core/text/unicode.hpp"

#include <unicode/locid.h>

namespace lumetra::text {

using detail::fromU;
using detail::Pattern;
using detail::toU;

std::string_view toString(UnitFailure reason) {
    switch (reason) {
    case UnitFailure::Empty:
        return "empty";
    case UnitFailure::Paragraphs:
        return "paragraphs";
    case UnitFailure::TooLong:
        return "too-long";
    case UnitFailure::Request:
        return "request";
    case UnitFailure::Language:
        return "language";
    }
    return "empty";
}

std::string_view toString(UnitFace face) {
    return face == UnitFace::Text ? "text" : "meaning";
}

// Absent optional fields are left out rather than written as null.
void to_json(nlohmann::json& j, const LearningUnit& u) {
    j = nlohmann::json{{"text", u.text}, {"meaning", u.meaning}};
    if (u.example)
        j["example"] = *u.example;
    if (u.exampleTranslation)
        j["exampleTranslation"] = *u.exampleTranslation;
}

// Reading does not fail on a wrong shape: a non-object gives an empty unit, and a missing or
// non-string field counts as absent. A required field then becomes an empty string, which
// validation reports as Empty.
void from_json(const nlohmann::json& j, LearningUnit& u) {
    u = LearningUnit{};
    if (!j.is_object())
        return;
    const auto str = [&](const char* key) -> std::optional<std::string> {
        auto it = j.find(key);
        if (it == j.end() || !it->is_string())
            return std::nullopt;
        return it->get<std::string>();
    };
    u.text = str("text").value_or("");
    u.meaning = str("meaning").value_or("");
    u.example = str("example");
    u.exampleTranslation = str("exampleTranslation");
}

namespace {

constexpr int32_t kMaxCodePoints = 160;
constexpr int32_t kMaxTokens = 20;

// Whether the locale data gives Latin as the usual script of a language ("pt-BR" -> Latn).
bool likelyLatin(const std::string& langCode) {
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale locale = icu::Locale::forLanguageTag(langCode, status);
    if (U_FAILURE(status))
        return false;
    // A tag such as "pt" names no script, so the likely one has to be filled in before it can be
    // compared. A tag that cannot be parsed gives false, which switches off the mixed-script
    // check.
    locale.addLikelySubtags(status);
    return U_SUCCESS(status) && std::string_view(locale.getScript()) == "Latn";
}

// cleaned is filled in only when failure is empty.
struct FaceCheck {
    std::optional<UnitFailure> failure;
    std::string cleaned;
};

// The first rule broken gives the reason, so a blank face is Empty even if it consists of line
// breaks, and an overlong one is TooLong before its language is looked at.
FaceCheck checkFace(const icu::UnicodeString& raw, UnitFace face, const UnitValidationOptions& options) {
    // CR LF is one line break; normalised first so that it cannot pass for two.
    static const Pattern crlf(R"(\r\n)");
    static const Pattern blankLine(R"([\r\n][^\S\r\n]*[\r\n])");
    static const Pattern spaceRun(R"(\s+)");
    static const Pattern optionLabel(R"(^[A-Z]\)\s+)");
    static const Pattern legacyRequest(
        R"(^(?:how (?:can|do|would) (?:i|you) (?:say|translate|reply)|(?:могу|можно) (?:ли )?я.*(?:ответить|сказать)|как (?:мне )?(?:сказать|ответить)|переведи|объясни)(?=\s|[?!:,.…]|$))",
        UREGEX_CASE_INSENSITIVE);
    static const Pattern cyrillicRun(R"([\p{Script=Cyrillic}&&\p{L}]{3})");
    static const Pattern latinRun(R"([\p{Script=Latin}&&\p{L}]{3})");

    const icu::UnicodeString trimmed = detail::trimSpace(raw);
    if (trimmed.isEmpty())
        return {UnitFailure::Empty, {}};
    // The raw text is searched, so a blank line before or after the words fails too. A single line
    // break passes and becomes a space in the cleaned text.
    if (blankLine.find(crlf.replaceAll(raw, icu::UnicodeString(u"\n"))))
        return {UnitFailure::Paragraphs, {}};
    const icu::UnicodeString cleaned = spaceRun.replaceAll(trimmed, icu::UnicodeString(u" "));
    // Counted in code points before inner spaces are collapsed, so a long run of spaces uses up
    // the limit. 160 pass and 161 fail.
    if (trimmed.countChar32() > kMaxCodePoints)
        return {UnitFailure::TooLong, {}};
    if (cleaned.countChar32() > 0) {
        // Words are the single spaces plus one: 19 spaces make 20 tokens and pass, 20 spaces make
        // 21 and fail.
        int32_t tokens = 1;
        for (int32_t i = 0; i < cleaned.length(); ++i)
            tokens += cleaned.charAt(i) == u' ' ? 1 : 0;
        if (tokens > kMaxTokens)
            return {UnitFailure::TooLong, {}};
    }
    // The label needs a capital, a bracket and a space, as in "A) casa"; "a) casa" passes. The
    // request phrases are tested for legacy units alone.
    if (optionLabel.find(trimmed) || (options.legacy && legacyRequest.find(trimmed)))
        return {UnitFailure::Request, {}};

    const auto& lang = face == UnitFace::Text ? options.targetLang : options.meaningLang;
    const std::string utf8 = fromU(trimmed);
    // Fails when languages were recognised and the expected one is not among them. Text under the
    // minimum length leaves present true and passes.
    if (lang && !lang->empty() && !matchProfileLanguage(utf8, {baseOf(*lang)}).present)
        return {UnitFailure::Language, {}};
    // Works on texts too short to identify: with target "pt-BR", "casa это дом" has three Cyrillic
    // and three Latin letters in a row and fails. The meaning face is exempt.
    if (face == UnitFace::Text && options.targetLang && !options.targetLang->empty() &&
        cyrillicRun.find(trimmed) && latinRun.find(trimmed) && likelyLatin(*options.targetLang))
        return {UnitFailure::Language, {}};
    return {std::nullopt, fromU(cleaned)};
}

UnitValidation fail(UnitFailure reason, UnitFace face) {
    return UnitValidation{std::nullopt, reason, face};
}

UnitValidation validate(const std::optional<std::string>& text, const std::optional<std::string>& meaning,
                        const std::optional<std::string>& example,
                        const std::optional<std::string>& exampleTranslation,
                        const UnitValidationOptions& options) {
    if (!text)
        return fail(UnitFailure::Empty, UnitFace::Text);
    const FaceCheck t = checkFace(toU(*text), UnitFace::Text, options);
    if (t.failure)
        return fail(*t.failure, UnitFace::Text);
    if (!meaning)
        return fail(UnitFailure::Empty, UnitFace::Meaning);
    const FaceCheck m = checkFace(toU(*meaning), UnitFace::Meaning, options);
    if (m.failure)
        return fail(*m.failure, UnitFace::Meaning);

    LearningUnit unit{t.cleaned, m.cleaned, std::nullopt, std::nullopt};
    // Examples are optional extras that cannot fail the unit. They are just trimmed, and a
    // translation is kept only alongside a non-blank example.
    if (example) {
        if (std::string e = detail::trimSpace(*example); !e.empty()) {
            unit.example = std::move(e);
            if (exampleTranslation)
                if (std::string tr = detail::trimSpace(*exampleTranslation); !tr.empty())
                    unit.exampleTranslation = std::move(tr);
        }
    }
    // The reason and face here are fillers; callers must look at the unit first to tell success
    // from failure.
    return UnitValidation{std::move(unit), UnitFailure::Empty, UnitFace::Text};
}

} // namespace

UnitValidation validateLearningUnit(const LearningUnit& unit, const UnitValidationOptions& options) {
    return validate(unit.text, unit.meaning, unit.example, unit.exampleTranslation, options);
}

// JSON that is not an object yields no fields and so fails as Empty on the text face, without
// throwing.
UnitValidation validateLearningUnit(const nlohmann::json& unit, const UnitValidationOptions& options) {
    const auto str = [&](const char* key) -> std::optional<std::string> {
        if (!unit.is_object())
            return std::nullopt;
        auto it = unit.find(key);
        if (it == unit.end() || !it->is_string())
            return std::nullopt;
        return it->get<std::string>();
    };
    return validate(str("text"), str("meaning"), str("example"), str("exampleTranslation"), options);
}

} // namespace lumetra::text
