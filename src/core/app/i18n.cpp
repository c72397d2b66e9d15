/*
 * Turns a dotted key and JSON arguments into interface text. Dictionaries flattens nested JSON
 * into one map per language; Translator looks for the pattern in the current language and then in
 * English, and formatMessage checks the arguments before ICU formats them. Failures travel up as
 * results until Translator::text replaces them with the bare key. A Translator only refers to its
 * Dictionaries, which must outlive it.
 */
#include "core/app/i18n.hpp"

#include <algorithm>
#include <map>
#include <unicode/locid.h>
#include <unicode/messagepattern.h>
#include <unicode/msgfmt.h>
#include <unicode/unistr.h>

namespace lumetra::app {

namespace detail {
// A const pointer at namespace scope has internal linkage by default, so the definitions need
// extern as well.
extern const char* const kDictionaryEn;
extern const char* const kDictionaryRu;
} // namespace detail

namespace {

// The length is passed along, so the view need not end in a null character. ICU replaces malformed
// UTF-8 with U+FFFD instead of failing.
icu::UnicodeString toUnicode(std::string_view utf8) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), int32_t(utf8.size())));
}

std::string toUtf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

std::string parseErrorText(const UParseError& error, UErrorCode status) {
    return std::string("invalid message pattern (") + u_errorName(status) + " at offset " +
           std::to_string(error.offset) + ")";
}

// Joins the names on the way down: {"errors": {"ai": {"network": "x"}}} gives "errors.ai.network"
// with the text "x". The walk goes on after a bad entry, but only the first error is kept. An
// empty group adds nothing.
void flatten(const nlohmann::json& node, const std::string& prefix,
             std::map<std::string, std::string, std::less<>>& out, std::string& error) {
    for (const auto& [name, value] : node.items()) {
        const std::string key = prefix.empty() ? name : prefix + "." + name;
        if (value.is_object()) {
            flatten(value, key, out, error);
        } else if (value.is_string()) {
            out.emplace(key, value.get<std::string>());
        } else if (error.empty()) {
            error = "dictionary entry " + key + " is neither text nor a group";
        }
    }
}

} // namespace

// ICU's parser yields one flat list of parts, so a single loop also finds arguments nested in
// plural or select branches.
Result<std::vector<MessageArgument>> messageArguments(std::string_view pattern) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError{};
    // In this mode a lone apostrophe is plain text unless it stands before syntax such as a brace,
    // so "don't" needs no doubling.
    icu::MessagePattern parsed(UMSGPAT_APOS_DOUBLE_OPTIONAL, status);
    parsed.parse(toUnicode(pattern), &parseError, status);
    if (U_FAILURE(status))
        return Error{parseErrorText(parseError, status)};

    std::vector<MessageArgument> found;
    const int32_t count = parsed.countParts();
    // Stops one part early because the body reads the part after i.
    for (int32_t i = 0; i + 1 < count; ++i) {
        const auto& part = parsed.getPart(i);
        if (part.getType() != UMSGPAT_PART_TYPE_ARG_START)
            continue;
        const auto& namePart = parsed.getPart(i + 1);
        if (namePart.getType() != UMSGPAT_PART_TYPE_ARG_NAME)
            return Error{"message uses a numbered argument; only named arguments are supported"};
        const std::string name = toUtf8(parsed.getSubstring(namePart));
        bool numeric = false;
        // A plain {name} and a select argument fall to the default case and accept text as well as
        // numbers.
        switch (part.getArgType()) {
        case UMSGPAT_ARG_TYPE_PLURAL:
        case UMSGPAT_ARG_TYPE_SELECTORDINAL:
        case UMSGPAT_ARG_TYPE_CHOICE:
            numeric = true;
            break;
        case UMSGPAT_ARG_TYPE_SIMPLE:
            // {name, number}, {name, date} … all take numbers.
            numeric = i + 2 < count && parsed.getPart(i + 2).getType() == UMSGPAT_PART_TYPE_ARG_TYPE;
            break;
        default:
            break;
        }
        // Repeated names are merged, and one numeric use is enough: "{n} {n, plural, other
        // {files}}" lists n once, as numeric.
        auto existing =
            std::find_if(found.begin(), found.end(), [&](const auto& a) { return a.name == name; });
        if (existing == found.end())
            found.push_back({name, numeric});
        else
            existing->numeric = existing->numeric || numeric;
    }
    return found;
}

Result<std::string> formatMessage(std::string_view pattern, std::string_view locale,
                                  const nlohmann::json& args) {
    // Null passes as "no arguments"; it then fails below only if the pattern uses one. Arguments
    // the pattern does not use are ignored.
    if (!args.is_null() && !args.is_object())
        return Error{"message arguments must be an object"};
    auto used = messageArguments(pattern);
    if (!used)
        return Error{used.error()};

    std::vector<icu::UnicodeString> names;
    std::vector<icu::Formattable> values;
    for (const auto& argument : used.value()) {
        if (!args.is_object() || !args.contains(argument.name))
            return Error{"missing message argument {" + argument.name + "}"};
        const auto& value = args.at(argument.name);
        // Integers are tested first because is_number also holds for them, and a double would lose
        // digits beyond 2^53.
        if (value.is_number_integer()) {
            values.emplace_back(icu::Formattable(int64_t(value.get<int64_t>())));
        } else if (value.is_number()) {
            values.emplace_back(icu::Formattable(value.get<double>()));
        } else if (value.is_string()) {
            if (argument.numeric)
                return Error{"message argument {" + argument.name + "} needs a number"};
            values.emplace_back(icu::Formattable(toUnicode(value.get<std::string>())));
        } else {
            return Error{"message argument {" + argument.name + "} must be text or a number"};
        }
        // Names and values are paired by index in the format call, so both lists must grow
        // together.
        names.push_back(toUnicode(argument.name));
    }

    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError{};
    icu::MessageFormat format(toUnicode(pattern), icu::Locale(std::string(locale).c_str()), parseError,
                              status);
    if (U_FAILURE(status))
        return Error{parseErrorText(parseError, status)};
    icu::UnicodeString out;
    format.format(names.data(), values.data(), int32_t(values.size()), out, status);
    if (U_FAILURE(status))
        return Error{std::string("message formatting failed (") + u_errorName(status) + ")"};
    return toUtf8(out);
}

// The transparent std::less<> lets find take a string_view without building a string, and the
// ordered map is what makes keys() sorted.
struct Dictionaries::Data {
    std::map<std::string, std::map<std::string, std::string, std::less<>>, std::less<>> byLanguage;
};

// Parsed once, on the first call; later calls share the same object. If loading fails, the result
// has no data, so each lookup finds nothing and Translator::text shows keys.
const Dictionaries& Dictionaries::builtIn() {
    static const Dictionaries dictionaries = [] {
        auto loaded = fromJson(detail::kDictionaryEn, detail::kDictionaryRu);
        // The dictionaries are part of the build and checked by the tests; an unreadable one is a build
        // fault.
        if (!loaded)
            return Dictionaries{};
        return std::move(loaded.value());
    }();
    return dictionaries;
}

// All or nothing: an error in either language gives no Dictionaries at all.
Result<Dictionaries> Dictionaries::fromJson(std::string_view english, std::string_view russian) {
    auto data = std::make_shared<Data>();
    const std::pair<std::string_view, std::string_view> sources[] = {{"en", english}, {"ru", russian}};
    for (const auto& [language, text] : sources) {
        // The final false turns exceptions off, so bad syntax comes back as a discarded value.
        auto tree = nlohmann::json::parse(text, nullptr, false);
        if (tree.is_discarded() || !tree.is_object())
            return Error{"dictionary " + std::string(language) + " is not a JSON object"};
        std::string error;
        flatten(tree, "", data->byLanguage[std::string(language)], error);
        if (!error.empty())
            return Error{std::string(language) + ": " + error};
    }
    Dictionaries result;
    result.data_ = std::move(data);
    return result;
}

// The pointer leads into the shared map and stays valid only while some copy of this Dictionaries
// holds it.
const std::string* Dictionaries::find(std::string_view language, std::string_view key) const {
    if (!data_)
        return nullptr;
    auto dictionary = data_->byLanguage.find(language);
    if (dictionary == data_->byLanguage.end())
        return nullptr;
    auto entry = dictionary->second.find(key);
    return entry == dictionary->second.end() ? nullptr : &entry->second;
}

std::vector<std::string> Dictionaries::keys(std::string_view language) const {
    std::vector<std::string> out;
    if (!data_)
        return out;
    auto dictionary = data_->byLanguage.find(language);
    if (dictionary == data_->byLanguage.end())
        return out;
    for (const auto& entry : dictionary->second)
        out.push_back(entry.first);
    return out;
}

Translator::Translator(const Dictionaries& dictionaries, std::string language) : dictionaries_(dictionaries) {
    setLanguage(language);
}

Translator::~Translator() = default;

// The match is exact, so "RU" or "ru-RU" would select English; such codes must go through
// resolveLanguageCode first.
void Translator::setLanguage(std::string_view language) {
    const auto& codes = supportedLanguages();
    language_ = std::find(codes.begin(), codes.end(), language) != codes.end()
                    ? std::string(language)
                    : std::string(kFallbackLanguage);
}

// A pattern that is present but cannot be formatted also leads to the English text, not only a
// missing one.
Result<std::string> Translator::tryText(std::string_view key, const nlohmann::json& args) const {
    std::string error;
    if (const auto* pattern = dictionaries_.find(language_, key)) {
        auto formatted = formatMessage(*pattern, language_, args);
        if (formatted)
            return formatted;
        error = formatted.error();
    }
    if (language_ != kFallbackLanguage) {
        if (const auto* pattern = dictionaries_.find(kFallbackLanguage, key)) {
            // English plural rules go with the English text.
            auto formatted = formatMessage(*pattern, kFallbackLanguage, args);
            if (formatted)
                return formatted;
            // The current language's error is kept when both fail, as it concerns the text that
            // was wanted first.
            if (error.empty())
                error = formatted.error();
        }
    }
    // Formatting errors carry a text, so an empty one means that no dictionary searched had the
    // key.
    if (error.empty())
        return Error{"no text for key " + std::string(key)};
    return Error{std::string(key) + ": " + error};
}

std::string Translator::text(std::string_view key, const nlohmann::json& args) const {
    auto formatted = tryText(key, args);
    return formatted ? std::move(formatted.value()) : std::string(key);
}

} // namespace lumetra::app
