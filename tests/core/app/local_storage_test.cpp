/*
 * These tests check a key-value store with web storage semantics, kept as one JSON object in a
 * file. Two instances on the same directory must see each other's writes, so the file is the
 * shared state. Reads create nothing, calls that change nothing are not announced, and a file that
 * cannot be parsed is left untouched while every operation on it fails.
 */
#include "core/app/local_storage.hpp"
#include "support/test_support.hpp"

#include <filesystem>
#include <gtest/gtest.h>

using namespace lumetra::app;
using lumetra::test::readFile;
using lumetra::test::ScratchDir;
using lumetra::test::writeFile;
using nlohmann::json;

TEST(LocalStorage, WebStorageSemanticsSharedAcrossInstances) {
    ScratchDir dir;
    LocalStorage main(dir.path());
    LocalStorage popup(dir.path());
    EXPECT_EQ(main.getItem(kThemeKey).value(), std::nullopt);
    // Reading a missing key is a success with no value, and it must not leave an empty file
    // behind.
    EXPECT_FALSE(std::filesystem::exists(main.path()));

    ASSERT_TRUE(main.setItem(kActiveProfileIdKey, "7"));
    ASSERT_TRUE(main.setItem(kSidebarCollapsedKey, "true"));
    ASSERT_TRUE(main.setItem(kThemeKey, ""));
    EXPECT_EQ(popup.getItem(kActiveProfileIdKey).value(), "7");
    EXPECT_EQ(popup.getItem(kThemeKey).value(), ""); // an empty value is still a value
    ASSERT_TRUE(popup.setItem(kActiveProfileIdKey, "9"));
    EXPECT_EQ(main.getItem(kActiveProfileIdKey).value(), "9");

    ASSERT_TRUE(main.removeItem(kSidebarCollapsedKey));
    EXPECT_EQ(popup.getItem(kSidebarCollapsedKey).value(), std::nullopt);
    // Comparing the whole file shows that the removed key is really gone, and that the "9" written
    // through popup replaced the "7" from main.
    EXPECT_EQ(json::parse(readFile(main.path())),
              (json{{"lumetra:activeProfileId", "9"}, {"lumetra.theme", ""}}));
    EXPECT_EQ(popup.items().value().size(), 2u);
    ASSERT_TRUE(popup.clear());
    EXPECT_TRUE(main.items().value().empty());
}

TEST(LocalStorage, NonStringEntriesAreHiddenButKept) {
    ScratchDir dir;
    writeFile(dir.file("local-storage.json"), R"({"n": 5, "s": "x"})");
    LocalStorage storage(dir.path());
    EXPECT_EQ(storage.getItem("n").value(), std::nullopt);
    EXPECT_EQ(storage.items().value(), (std::map<std::string, std::string>{{"s", "x"}}));
    ASSERT_TRUE(storage.setItem("t", "y"));
    // A write saves the whole object again, so an entry that callers cannot see has to be carried
    // over or it would be lost.
    EXPECT_EQ(json::parse(readFile(storage.path()))["n"], 5);
}

// Writing over a damaged file would destroy what could still be recovered by hand, so setItem,
// removeItem and even clear must fail. The second content is well formed, but -2e308 lies beyond
// the double range of about 1.8e308.
TEST(LocalStorage, InvalidFileIsKeptAndEveryAccessFails) {
    // Cut short, and a number no double holds.
    for (const std::string content :
         {"{\"lumetra.theme\": \"dark\"", "{\"lumetra.theme\": \"dark\", \"n\": -2e308}"}) {
        ScratchDir dir;
        writeFile(dir.file("local-storage.json"), content);
        LocalStorage storage(dir.path());
        auto read = storage.getItem(kThemeKey);
        ASSERT_FALSE(read.ok()) << content;
        EXPECT_NE(read.error().find("local-storage.json is not valid JSON"), std::string::npos)
            << read.error();
        EXPECT_FALSE(storage.setItem(kThemeKey, "light").ok());
        EXPECT_FALSE(storage.removeItem(kThemeKey).ok());
        EXPECT_FALSE(storage.clear().ok());
        EXPECT_FALSE(storage.items().ok());
        EXPECT_EQ(readFile(dir.file("local-storage.json")), content);
    }
}

TEST(LocalStorage, ChangesAreAnnouncedOnlyWhenSomethingChanged) {
    ScratchDir dir;
    LocalStorage storage(dir.path());
    std::vector<std::pair<std::string, std::optional<std::string>>> changes;
    // A value means the key was set, and nullopt means it was removed.
    storage.onChanged = [&](const std::string& key, const std::optional<std::string>& value) {
        changes.emplace_back(key, value);
    };
    ASSERT_TRUE(storage.removeItem("missing"));
    ASSERT_TRUE(storage.clear());
    EXPECT_TRUE(changes.empty());
    EXPECT_FALSE(std::filesystem::exists(storage.path()));

    ASSERT_TRUE(storage.setItem("a", "1"));
    ASSERT_TRUE(storage.removeItem("a"));
    ASSERT_TRUE(storage.setItem("b", "2"));
    ASSERT_TRUE(storage.clear());
    using Change = std::pair<std::string, std::optional<std::string>>;
    // clear reports each key that it removes. Only "b" was left by then, so "a" is not announced a
    // second time.
    EXPECT_EQ(changes,
              (std::vector<Change>{{"a", "1"}, {"a", std::nullopt}, {"b", "2"}, {"b", std::nullopt}}));
}
