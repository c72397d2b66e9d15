#pragma once
// ICU plumbing for the learner text functions: conversions, normalisation, case and compiled patterns.
#include <memory>
#include <string>
#include <string_view>
#include <unicode/regex.h>
#include <unicode/unistr.h>

namespace lumetra::text::detail {

icu::UnicodeString toU(std::string_view utf8);
std::string fromU(const icu::UnicodeString& text);

// White space as ICU's \s sees it (the White_Space property).
bool isBlank(std::string_view utf8);
std::string trimSpace(std::string_view utf8);
icu::UnicodeString trimSpace(const icu::UnicodeString& text);

icu::UnicodeString nfc(const icu::UnicodeString& text);
// Language-neutral lower-casing (the root locale), so results do not depend on the machine's locale.
icu::UnicodeString lower(const icu::UnicodeString& text);

// A pattern compiled once; matchers are made per call, so use is safe from any thread.
class Pattern {
public:
    explicit Pattern(const char* pattern, uint32_t flags = 0);
    std::unique_ptr<icu::RegexMatcher> matcher(const icu::UnicodeString& input) const;
    bool find(const icu::UnicodeString& input) const;
    bool matches(const icu::UnicodeString& input) const; // the whole input
    icu::UnicodeString replaceAll(const icu::UnicodeString& input, const icu::UnicodeString& with) const;

private:
    std::unique_ptr<icu::RegexPattern> pattern_;
};

} // namespace lumetra::text::detail
