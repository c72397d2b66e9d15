/*
 * Measures, checks and converts UTF-8 text. Counting and validation share one ICU-based walk that
 * stops at the first malformed sequence, while the ASCII case functions work byte by byte.
 */
#include "core/base/text.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace lumetra {

namespace {
template <class F> bool forEachCodePoint(std::string_view s, F&& f) {
    int32_t i = 0;
    const auto* bytes = reinterpret_cast<const uint8_t*>(s.data());
    const auto n = static_cast<int32_t>(s.size());
    while (i < n) {
        UChar32 c;
        U8_NEXT(bytes, i, n, c);
        // U8_NEXT yields a negative value for ill-formed input. The length functions ignore the
        // false result, so they count only what precedes the bad bytes.
        if (c < 0)
            return false;
        f(c);
    }
    return true;
}
} // namespace

std::size_t utf16Length(std::string_view utf8) {
    std::size_t units = 0;
    // Code points above U+FFFF take two units: an emoji such as U+1F600 adds 2 here but 1 in
    // codePointCount.
    forEachCodePoint(utf8, [&](UChar32 c) { units += U16_LENGTH(c); });
    return units;
}

std::size_t codePointCount(std::string_view utf8) {
    std::size_t count = 0;
    forEachCodePoint(utf8, [&](UChar32) { ++count; });
    return count;
}

bool isValidUtf8(std::string_view bytes) {
    return forEachCodePoint(bytes, [](UChar32) {});
}

std::string trim(std::string_view text) {
    return fromQ(toQ(text).trimmed());
}

std::string asciiUpper(std::string_view text) {
    std::string out(text);
    for (auto& c : out)
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
    return out;
}

std::string asciiLower(std::string_view text) {
    std::string out(text);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return out;
}

std::string baseOf(std::string_view code) {
    // "pt-BR" gives "pt"; without a hyphen, find returns npos and the whole code is kept.
    return std::string(code.substr(0, code.find('-')));
}

} // namespace lumetra
