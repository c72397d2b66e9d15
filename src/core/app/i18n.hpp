#pragma once
// The interface dictionaries and the one message formatter every core text goes through.
//
// Texts are ICU MessageFormat patterns looked up by dotted key ("errors.ai.network"). Arguments are
// a JSON object of strings and numbers. The web pages format the same dictionaries with
// intl-messageformat; both sides format plain numeric arguments with the locale's digit grouping.
#include "core/base/result.hpp"

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace lumetra::app {

inline constexpr std::string_view kFallbackLanguage = "en";
inline const std::vector<std::string>& supportedLanguages() {
    static const std::vector<std::string> codes{"en", "ru"};
    return codes;
}

// The argument names a pattern uses, with the kind of value each needs.
struct MessageArgument {
    std::string name;
    bool numeric = false; // plural, selectordinal and number arguments need a number
};

// Parses a pattern and lists its named arguments (each once, in order of first use).
Result<std::vector<MessageArgument>> messageArguments(std::string_view pattern);

// Formats one pattern in the given locale. Fails on a syntax error, on a missing argument, on a
// value that is neither text nor number, and on text given where a number is needed — ICU itself
// would leave a missing "{name}" in the output without complaint.
Result<std::string> formatMessage(std::string_view pattern, std::string_view locale,
                                  const nlohmann::json& args);

// Both dictionaries, as dotted key → pattern.
class Dictionaries {
public:
    // The dictionaries compiled into the application.
    static const Dictionaries& builtIn();
    // Dictionaries from JSON texts (nested objects of strings); used for the built-in ones and by tests.
    static Result<Dictionaries> fromJson(std::string_view english, std::string_view russian);

    // The pattern of a key in one language, or null when that dictionary lacks it.
    const std::string* find(std::string_view language, std::string_view key) const;
    // Every dotted key of one language, sorted.
    std::vector<std::string> keys(std::string_view language) const;

private:
    struct Data;
    std::shared_ptr<const Data> data_;
};

// Text lookup in the current interface language.
class Translator {
public:
    explicit Translator(const Dictionaries& dictionaries = Dictionaries::builtIn(),
                        std::string language = "en");
    ~Translator();
    Translator(const Translator&) = delete;
    Translator& operator=(const Translator&) = delete;

    const std::string& language() const { return language_; }
    // Takes a resolved code ("en" or "ru"); anything else selects English.
    void setLanguage(std::string_view language);

    // The text of a key with its arguments. A key missing from the current language uses the English
    // text; a key missing from both, or arguments the text cannot take, give the key itself.
    std::string text(std::string_view key, const nlohmann::json& args = nlohmann::json::object()) const;
    // The same with the reason when the text cannot be produced.
    Result<std::string> tryText(std::string_view key,
                                const nlohmann::json& args = nlohmann::json::object()) const;

private:
    const Dictionaries& dictionaries_;
    std::string language_;
};

} // namespace lumetra::app
