/*
 * Checks the text dictionaries and the message formatting built on them. The repository files are
 * held against each other and against the built-in copy: same keys, same placeholders, same
 * markup, and the plural forms each language needs. ICU's pattern parser is used to look inside
 * the plural texts. The remaining tests cover language choice, the fallback to English, and which
 * arguments a pattern accepts.
 */
#include "core/app/i18n.hpp"

#include "support/test_support.hpp"

#include <gtest/gtest.h>
#include <regex>
#include <set>
#include <unicode/messagepattern.h>
#include <unicode/unistr.h>

using lumetra::app::Dictionaries;
using lumetra::app::formatMessage;
using lumetra::app::messageArguments;
using lumetra::app::Translator;
using nlohmann::json;

namespace {

// Reads from the source tree and not from the built-in copy, so the two can be compared.
std::string dictionaryText(const std::string& language) {
    return lumetra::test::readFile(lumetra::test::sourceDir() + "/i18n/" + language + ".json");
}

const Dictionaries& repositoryDictionaries() {
    // Loaded once and then shared. If loading throws, the static stays uninitialised and the next
    // test to ask tries again, so each reports the error itself.
    static const Dictionaries dictionaries = [] {
        auto loaded = Dictionaries::fromJson(dictionaryText("en"), dictionaryText("ru"));
        if (!loaded)
            throw std::runtime_error(loaded.error());
        return std::move(loaded.value());
    }();
    return dictionaries;
}

// The selectors of every plural argument of a pattern ("one", "other", "=0", …), one set per argument.
std::vector<std::set<std::string>> pluralSelectors(const std::string& pattern) {
    // ICU reports errors through this status. A pattern that does not parse gives an empty result,
    // the same as one without plurals, so an empty result proves nothing by itself.
    UErrorCode status = U_ZERO_ERROR;
    icu::MessagePattern parsed(UMSGPAT_APOS_DOUBLE_OPTIONAL, status);
    parsed.parse(icu::UnicodeString::fromUTF8(pattern), nullptr, status);
    std::vector<std::set<std::string>> out;
    if (U_FAILURE(status))
        return out;
    // The parts form a flat list. This loop visits every one of them, so a plural nested inside
    // another argument's text is found too and gets a set of its own.
    for (int32_t i = 0; i < parsed.countParts(); ++i) {
        const auto& part = parsed.getPart(i);
        if (part.getType() != UMSGPAT_PART_TYPE_ARG_START || part.getArgType() != UMSGPAT_ARG_TYPE_PLURAL)
            continue;
        std::set<std::string> selectors;
        // The part that closes this argument; selectors beyond it belong to others.
        const int32_t limit = parsed.getLimitPartIndex(i);
        for (int32_t j = i + 1; j < limit; ++j) {
            if (parsed.getPart(j).getType() != UMSGPAT_PART_TYPE_ARG_SELECTOR)
                continue;
            std::string text;
            parsed.getSubstring(parsed.getPart(j)).toUTF8String(text);
            selectors.insert(text);
            // An exact selector such as "=0" is followed by a part holding its number. It has to
            // be stepped over, so that the next part is the start of the sub-message.
            const auto next = parsed.getPart(j + 1).getType();
            if (next == UMSGPAT_PART_TYPE_ARG_INT || next == UMSGPAT_PART_TYPE_ARG_DOUBLE)
                ++j;
            // Skip the sub-message so that nested arguments are not mistaken for this one's selectors.
            j = parsed.getLimitPartIndex(j + 1);
        }
        // For "{n, plural, =0 {none} one {# x} other {# y}}" this adds the set "=0", "one",
        // "other".
        out.push_back(selectors);
    }
    return out;
}

// Keeps order and repeats, and tells opening from closing tags, so two texts match when their tags
// follow the same sequence.
std::vector<std::string> markupTags(const std::string& text) {
    static const std::regex tag("</?(em|strong)>");
    std::vector<std::string> tags;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), tag); it != std::sregex_iterator(); ++it)
        tags.push_back(it->str());
    return tags;
}

} // namespace

TEST(Dictionaries, RepositoryFilesHaveIdenticalKeyTreesOf662Texts) {
    const auto& dictionaries = repositoryDictionaries();
    const auto english = dictionaries.keys("en");
    // A fixed total, to be changed together with the files whenever a text is added or removed.
    EXPECT_EQ(english.size(), 662u);
    EXPECT_EQ(dictionaries.keys("ru"), english);
    // The trees themselves, not just the flattened keys: a group in one and a text in the other would differ.
    auto shape = [](const json& node, auto&& self) -> json {
        // Replaces each text with the same word and keeps the groups, so that {"a": {"b": "x"}}
        // becomes {"a": {"b": "text"}} and translations do not count as differences. The lambda
        // receives itself as an argument because it cannot call itself by name.
        json out = json::object();
        for (const auto& [name, value] : node.items())
            out[name] = value.is_object() ? self(value, self) : json("text");
        return out;
    };
    EXPECT_EQ(shape(json::parse(dictionaryText("en")), shape),
              shape(json::parse(dictionaryText("ru")), shape));
}

TEST(Dictionaries, BuiltInCopyMatchesTheRepositoryFiles) {
    const auto& builtIn = Dictionaries::builtIn();
    const auto& files = repositoryDictionaries();
    for (const char* language : {"en", "ru"}) {
        // Has to stop the test when the keys differ, as the comparison below dereferences both
        // lookups.
        ASSERT_EQ(builtIn.keys(language), files.keys(language)) << language;
        for (const auto& key : files.keys(language))
            EXPECT_EQ(*builtIn.find(language, key), *files.find(language, key)) << language << " " << key;
    }
}

TEST(Dictionaries, EveryTextFormatsInItsLanguageWithMatchingPlaceholdersAndMarkup) {
    const auto& dictionaries = repositoryDictionaries();
    // The selector walk itself must see the forms, else the checks below would pass vacuously.
    ASSERT_EQ(pluralSelectors(*dictionaries.find("ru", "popup.fixCount")),
              (std::vector<std::set<std::string>>{{"one", "few", "many", "other"}}));
    // This text has an exact form, so it also proves that the walk gets past the number that
    // follows "=0".
    ASSERT_EQ(pluralSelectors(*dictionaries.find("en", "practice.newMistakesTitle")),
              (std::vector<std::set<std::string>>{{"=0", "one", "other"}}));
    for (const auto& key : dictionaries.keys("en")) {
        const std::string& english = *dictionaries.find("en", key);
        const std::string* russian = dictionaries.find("ru", key);
        // A missing key gives a null pointer, which is dereferenced just below.
        ASSERT_NE(russian, nullptr) << key;

        std::map<std::string, std::set<std::string>> names;
        for (const auto& [language, text] : {std::pair{"en", english}, std::pair{"ru", *russian}}) {
            auto arguments = messageArguments(text);
            ASSERT_TRUE(arguments.ok()) << language << " " << key << ": " << arguments.error();
            json args = json::object();
            for (const auto& argument : arguments.value()) {
                names[language].insert(argument.name);
                // The sample value has to fit the kind of argument, since plurals and number
                // formats refuse text. Five falls under "other" in English and "many" in Russian.
                args[argument.name] = argument.numeric ? json(5) : json("x");
            }
            // Numbers are accepted wherever text is, so formatting with every argument numeric must work too.
            auto formatted = formatMessage(text, language, args);
            EXPECT_TRUE(formatted.ok()) << language << " " << key << ": " << formatted.error();
            // A brace left in the result would be a placeholder that was never filled.
            EXPECT_EQ(formatted.value().find('{'), std::string::npos) << language << " " << key;
        }
        // Sets of names are compared, so a translation may use a placeholder more often or in
        // another order but may not add or lose one.
        EXPECT_EQ(names["en"], names["ru"]) << key;
        EXPECT_EQ(markupTags(english), markupTags(*russian)) << key;

        static const std::set<std::string> englishForms{"one", "other"};
        static const std::set<std::string> russianForms{"one", "few", "many", "other"};
        // Exact forms such as "=0" are optional in either language and are taken out before
        // comparing: "=0", "one", "other" becomes "one", "other". The set is passed by value, so
        // the original stays whole.
        auto withoutExact = [](std::set<std::string> selectors) {
            std::erase_if(selectors, [](const std::string& s) { return !s.empty() && s[0] == '='; });
            return selectors;
        };
        for (const auto& selectors : pluralSelectors(english))
            EXPECT_EQ(withoutExact(selectors), englishForms) << key;
        // The match must be exact: a Russian text without "many" fails, and so does one with a
        // form the language does not have.
        for (const auto& selectors : pluralSelectors(*russian))
            EXPECT_EQ(withoutExact(selectors), russianForms) << key;
    }
}

TEST(Dictionaries, RejectMalformedSources) {
    // Both sources have to be objects, and a fault in either one refuses the pair.
    EXPECT_FALSE(Dictionaries::fromJson("[]", "{}").ok());
    EXPECT_FALSE(Dictionaries::fromJson("{}", "{not json").ok());
    // A leaf must be text; a number is refused even deep inside a group.
    EXPECT_FALSE(Dictionaries::fromJson(R"({"a": {"b": 3}})", "{}").ok());
    auto nested = Dictionaries::fromJson(R"({"a": {"b": {"c": "deep"}}})", "{}");
    ASSERT_TRUE(nested.ok());
    EXPECT_EQ(*nested.value().find("en", "a.b.c"), "deep");
    // "a.b" names a group and not a text, so it is not found although "a.b.c" is.
    EXPECT_EQ(nested.value().find("en", "a.b"), nullptr);
}

// The same table is run by the page's formatter, so both give identical texts.
TEST(Translator, SharedCaseTable) {
    const auto cases =
        json::parse(lumetra::test::readFile(lumetra::test::sourceDir() + "/tests/core/app/i18n_cases.json"));
    // Guards against a table that has shrunk to little or nothing, with which the loop would pass
    // without checking much.
    ASSERT_GT(cases.size(), 20u);
    Translator translator(repositoryDictionaries());
    for (const auto& entry : cases) {
        // One translator serves the whole table, so the language is set for each row and their
        // order does not matter.
        translator.setLanguage(entry.at("language").get<std::string>());
        EXPECT_EQ(translator.text(entry.at("key").get<std::string>(), entry.at("args")),
                  entry.at("expected").get<std::string>())
            << entry.dump();
    }
}

TEST(Translator, KeyMissingFromRussianShowsTheEnglishText) {
    auto dictionaries = Dictionaries::fromJson(
        R"({"a": {"only": "English only {n, plural, one {# item} other {# items}}", "both": "Both"}})",
        R"({"a": {"both": "Оба"}})");
    ASSERT_TRUE(dictionaries.ok());
    Translator translator(dictionaries.value(), "ru");
    EXPECT_EQ(translator.text("a.both"), "Оба");
    // English plural rules go with the English text: 3 is "other", not Russian "few".
    EXPECT_EQ(translator.text("a.only", {{"n", 3}}), "English only 3 items");
    // A key that neither language has is shown as itself, while tryText reports the same case as a
    // failure for callers that need to know.
    EXPECT_EQ(translator.text("a.missing"), "a.missing");
    EXPECT_FALSE(translator.tryText("a.missing").ok());
}

TEST(Translator, UnknownLanguageSelectsEnglish) {
    Translator translator(repositoryDictionaries(), "de");
    EXPECT_EQ(translator.language(), "en");
    translator.setLanguage("ru");
    EXPECT_EQ(translator.text("common.quit"), "Выход");
    // Language codes are compared exactly, so "RU" is unknown. It switches back to English and
    // does not leave the earlier "ru" in force.
    translator.setLanguage("RU");
    EXPECT_EQ(translator.text("common.quit"), "Quit");
}

TEST(FormatMessage, ValidatesArguments) {
    struct Case {
        const char* pattern;
        json args;
        bool ok;
        const char* expected;
    };
    // A missing argument is refused even when another one is supplied, as are true, null and
    // numbered placeholders. Text that looks like a number, "2", does not do for a plural, while
    // the number 2 does. A pattern without arguments takes null for the whole argument object.
    const Case cases[] = {
        {"Hello {name}", {{"name", "Ana"}}, true, "Hello Ana"},
        {"Hello {name}", json::object(), false, ""},
        {"Hello {name}", {{"other", "Ana"}}, false, ""},
        {"Hello {name}", {{"name", true}}, false, ""},
        {"Hello {name}", {{"name", nullptr}}, false, ""},
        {"{n, plural, one {# day} other {# days}}", {{"n", "2"}}, false, ""},
        {"{n, plural, one {# day} other {# days}}", {{"n", 2}}, true, "2 days"},
        {"{n, plural, one {# day} other {# days}}", {{"n", 1.5}}, true, "1.5 days"},
        {"{n, number} left", {{"n", 1000}}, true, "1,000 left"},
        {"{n, number} left", {{"n", "1000"}}, false, ""},
        {"{kind, select, a {A} other {B}}", {{"kind", "a"}}, true, "A"},
        {"Unclosed {name", {{"name", "x"}}, false, ""},
        {"Numbered {0}", json::array({"x"}), false, ""},
        {"Numbered {0}", json::object(), false, ""},
        {"It's <strong>{who}</strong>", {{"who", "me"}}, true, "It's <strong>me</strong>"},
        {"No arguments", nullptr, true, "No arguments"},
    };
    for (const auto& c : cases) {
        auto result = formatMessage(c.pattern, "en", c.args);
        EXPECT_EQ(result.ok(), c.ok) << c.pattern << " " << c.args.dump();
        // The text is read when both sides agree on success; a mismatch has been reported above
        // and may leave no value to read.
        if (c.ok && result.ok()) {
            EXPECT_EQ(result.value(), c.expected) << c.pattern;
        }
    }
}

TEST(FormatMessage, RussianPluralForms) {
    const std::string pattern = "{n, plural, one {# день} few {# дня} many {# дней} other {# дня}}";
    // The last digit decides, except from 11 to 14: 1 and 21 take "one", 3 and 22 take "few", 5
    // takes "many", and so does 11 although it ends in 1. The "other" form is for fractions and is
    // not reached by these whole numbers.
    const std::pair<int, const char*> cases[] = {{1, "1 день"},   {3, "3 дня"},    {5, "5 дней"},
                                                 {11, "11 дней"}, {21, "21 день"}, {22, "22 дня"}};
    for (const auto& [n, expected] : cases)
        EXPECT_EQ(formatMessage(pattern, "ru", {{"n", n}}).value(), expected) << n;
}
