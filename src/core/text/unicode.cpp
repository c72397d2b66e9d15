/*
 * Wraps ICU so that callers can pass UTF-8 or ICU strings and get trimmed, normalised, lower-cased
 * or pattern-matched text back. The UTF-8 overloads convert, do the work on UTF-16 and convert
 * back. Failed normalisation or replacement hands the input back unchanged, while a pattern that
 * does not compile, or a matcher that cannot be made, throws.
 */
#include "core/text/unicode.hpp"

#include <stdexcept>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>

namespace lumetra::text::detail {

icu::UnicodeString toU(std::string_view utf8) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
}

std::string fromU(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

icu::UnicodeString trimSpace(const icu::UnicodeString& text) {
    int32_t begin = 0;
    int32_t end = text.length();
    // Steps by code point, not by UTF-16 unit, so a surrogate pair is tested whole and is not
    // split.
    while (begin < end && u_isUWhiteSpace(text.char32At(begin)))
        begin = text.moveIndex32(begin, 1);
    while (end > begin) {
        // end is exclusive, so the character to test starts one code point before it. All-blank
        // text stops at end == begin and gives an empty string.
        const int32_t prev = text.moveIndex32(end, -1);
        if (!u_isUWhiteSpace(text.char32At(prev)))
            break;
        end = prev;
    }
    return icu::UnicodeString(text, begin, end - begin);
}

std::string trimSpace(std::string_view utf8) {
    return fromU(trimSpace(toU(utf8)));
}

bool isBlank(std::string_view utf8) {
    return trimSpace(toU(utf8)).isEmpty();
}

icu::UnicodeString nfc(const icu::UnicodeString& text) {
    UErrorCode status = U_ZERO_ERROR;
    // ICU owns this shared instance; it must not be deleted.
    const icu::Normalizer2* n = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status))
        return text;
    icu::UnicodeString out = n->normalize(text, status);
    return U_SUCCESS(status) ? out : text;
}

icu::UnicodeString lower(const icu::UnicodeString& text) {
    icu::UnicodeString out(text);
    out.toLower(icu::Locale::getRoot());
    return out;
}

Pattern::Pattern(const char* pattern, uint32_t flags) {
    UParseError parseError;
    UErrorCode status = U_ZERO_ERROR;
    pattern_.reset(
        icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(pattern), flags, parseError, status));
    if (U_FAILURE(status))
        throw std::logic_error(std::string("bad pattern: ") + pattern);
}

// The matcher refers to the input without copying it, so the string must outlive the matcher.
std::unique_ptr<icu::RegexMatcher> Pattern::matcher(const icu::UnicodeString& input) const {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> m(pattern_->matcher(input, status));
    if (U_FAILURE(status))
        throw std::runtime_error("regex matcher failed");
    return m;
}

bool Pattern::find(const icu::UnicodeString& input) const {
    auto m = matcher(input);
    return m->find();
}

bool Pattern::matches(const icu::UnicodeString& input) const {
    auto m = matcher(input);
    UErrorCode status = U_ZERO_ERROR;
    return m->matches(status) && U_SUCCESS(status);
}

icu::UnicodeString Pattern::replaceAll(const icu::UnicodeString& input,
                                       const icu::UnicodeString& with) const {
    auto m = matcher(input);
    UErrorCode status = U_ZERO_ERROR;
    // ICU reads $ and backslash in the replacement as group references and escapes, so literal
    // ones need a backslash.
    icu::UnicodeString out = m->replaceAll(with, status);
    return U_SUCCESS(status) ? out : input;
}

} // namespace lumetra::text::detail
