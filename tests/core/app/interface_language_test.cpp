/*
 * These tests drive the interface language through a host of four callbacks that stand for the
 * settings file, the event bus and the platform's locale list. A code goes through the resolver,
 * which yields "en" or "ru" in the cases here, and then reaches the translator, the stored
 * setting, the other windows or a local listener, depending on the entry point. Initialising and
 * receiving a change only apply the language, while setting and a successful seed also store and
 * emit it. Apart from the resolver table, the tests check those effects through what the fake
 * recorded.
 */
#include "core/app/interface_language.hpp"

#include "core/app/i18n.hpp"

#include <gtest/gtest.h>

using lumetra::Error;
using lumetra::Result;
using lumetra::app::InterfaceLanguage;
using lumetra::app::InterfaceLanguageHost;
using lumetra::app::resolveLanguageCode;
using lumetra::app::Translator;

namespace {

// A settings file and an event bus in memory, recording what the interface language did.
struct FakeHost {
    // Empty means nothing was ever saved. A successful write updates it, so a later seed on the
    // same fake sees the earlier choice.
    std::optional<std::string> stored;
    std::vector<std::string> locales;
    std::vector<std::string> writes;
    std::vector<std::string> events;
    bool failWrites = false;

    // The callbacks capture this, so the fake must stay in place and outlive the InterfaceLanguage
    // built from it. They are matched by position: read, write, emit, locales.
    InterfaceLanguageHost host() {
        return {
            [this] { return stored; },
            [this](const std::string& code) -> Result<void> {
                // A failing write returns before either record changes, so a failed store leaves
                // both writes and stored as they were.
                if (failWrites)
                    return Error{"disk full"};
                writes.push_back(code);
                stored = code;
                return {};
            },
            [this](const std::string& code) { events.push_back(code); },
            [this] { return locales; },
        };
    }
};

} // namespace

// Spaces and case are ignored and the part before "-" or "_" decides, so "RU-ua" gives "ru". That
// part must match whole: "rus" is no match, and "-ru" has nothing before the dash, so both fall
// back to "en".
TEST(ResolveLanguageCode, Table) {
    const std::pair<const char*, const char*> cases[] = {
        {"en", "en"},    {"ru", "ru"},    {" RU ", "ru"},  {"Ru", "ru"},    {"ru-RU", "ru"},
        {"ru_RU", "ru"}, {"RU-ua", "ru"}, {"en-GB", "en"}, {"pt-BR", "en"}, {"de", "en"},
        {"", "en"},      {"   ", "en"},   {"rus", "en"},   {"-ru", "en"},
    };
    for (const auto& [code, expected] : cases)
        EXPECT_EQ(resolveLanguageCode(code), expected) << "'" << code << "'";
}

TEST(InterfaceLanguage, InitialisationOrder) {
    struct Case {
        std::optional<std::string> stored;
        std::vector<std::string> locales;
        const char* expected;
    };
    // The stored value is tried first, then the first locale that is not empty. In {"en-US", "ru"}
    // the first entry decides, so the later "ru" has no say.
    const Case cases[] = {
        {std::nullopt, {"ru-RU"}, "ru"},
        {std::nullopt, {"pt-BR"}, "en"},
        {"ru", {"en-US"}, "ru"}, // a stored choice wins over the platform locale
        {"en", {"ru-RU"}, "en"},
        {"  ", {"ru-RU"}, "ru"},          // a blank stored value counts as none
        {std::nullopt, {"", "ru"}, "ru"}, // no platform locale: the web view's language
        {std::nullopt, {"en-US", "ru"}, "en"},
        {std::nullopt, {}, "en"},
    };
    for (const auto& c : cases) {
        FakeHost fake;
        fake.stored = c.stored;
        fake.locales = c.locales;
        Translator translator;
        InterfaceLanguage language(fake.host(), &translator);
        EXPECT_EQ(language.initialise(), c.expected);
        EXPECT_EQ(language.current(), c.expected);
        EXPECT_EQ(translator.language(), c.expected);
        // Initialising only applies; it neither stores nor tells other windows.
        EXPECT_TRUE(fake.writes.empty());
        EXPECT_TRUE(fake.events.empty());
    }
}

TEST(InterfaceLanguage, SetResolvesAppliesStoresAndEmits) {
    FakeHost fake;
    Translator translator;
    InterfaceLanguage language(fake.host(), &translator);
    std::vector<std::string> applied;
    language.onApplied([&](const std::string& code) { applied.push_back(code); });
    language.initialise();

    auto result = language.set("ru-RU");
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result.value(), "ru");
    EXPECT_EQ(translator.text("common.quit"), "Выход");
    EXPECT_EQ(fake.writes, std::vector<std::string>{"ru"});
    EXPECT_EQ(fake.events, std::vector<std::string>{"ru"});
    // One entry, although initialise ran earlier with the listener attached: with no stored value
    // and no locales it had settled on "en" without calling the listener.
    EXPECT_EQ(applied, std::vector<std::string>{"ru"});

    // Setting the same language again still stores and tells the windows, but the labels need no resend.
    language.set("ru");
    EXPECT_EQ(fake.events.size(), 2u);
    EXPECT_EQ(applied.size(), 1u);
}

// A failed store does not undo the change: the language stays "ru" for this run and the other
// windows are still told, while the caller gets the write error. It also shows that the translator
// is optional.
TEST(InterfaceLanguage, StoreFailureIsReportedAfterApplying) {
    FakeHost fake;
    fake.failWrites = true;
    InterfaceLanguage language(fake.host());
    auto result = language.set("ru");
    EXPECT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "disk full");
    EXPECT_EQ(language.current(), "ru");
    EXPECT_EQ(fake.events, std::vector<std::string>{"ru"});
}

TEST(InterfaceLanguage, ReceivedChangeAppliesWithoutStoring) {
    FakeHost fake;
    Translator translator;
    InterfaceLanguage language(fake.host(), &translator);
    std::vector<std::string> applied;
    language.onApplied([&](const std::string& code) { applied.push_back(code); });
    language.initialise();
    // A change from another window was already stored and emitted there. Doing either again here
    // could send it round between the windows.
    language.applyReceived("ru");
    EXPECT_EQ(translator.text("tray.statusReady"), "Готов");
    EXPECT_EQ(applied, std::vector<std::string>{"ru"});
    EXPECT_TRUE(fake.writes.empty());
    EXPECT_TRUE(fake.events.empty());
}

TEST(InterfaceLanguage, Seeding) {
    {
        FakeHost fake; // nothing stored: the profile's explanation language becomes the choice
        InterfaceLanguage language(fake.host());
        language.initialise();
        // The result carries two answers: ok says whether the store worked, and the value says
        // whether the seed was adopted.
        auto seeded = language.seed("ru");
        ASSERT_TRUE(seeded.ok());
        EXPECT_TRUE(seeded.value());
        EXPECT_EQ(language.current(), "ru");
        EXPECT_EQ(fake.writes, std::vector<std::string>{"ru"});
        EXPECT_EQ(fake.events, std::vector<std::string>{"ru"});
        // Once stored, a later seed leaves the choice alone.
        EXPECT_FALSE(language.seed("en").value());
        EXPECT_EQ(language.current(), "ru");
    }
    {
        FakeHost fake;
        fake.stored = "en";
        InterfaceLanguage language(fake.host());
        language.initialise();
        EXPECT_FALSE(language.seed("ru").value());
        EXPECT_EQ(language.current(), "en");
        EXPECT_TRUE(fake.writes.empty());
    }
    {
        FakeHost fake;
        fake.locales = {"ru-RU"};
        InterfaceLanguage language(fake.host());
        language.initialise();
        // A missing seed and an empty one are both declined without an error. The "ru" taken from
        // the locale stays in use but is not saved.
        EXPECT_FALSE(language.seed(std::nullopt).value());
        EXPECT_FALSE(language.seed("").value());
        EXPECT_EQ(language.current(), "ru");
        EXPECT_TRUE(fake.writes.empty());
    }
}
