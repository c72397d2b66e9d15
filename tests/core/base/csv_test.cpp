// Delimited text written and read back by the RFC 4180 rules.
#include "core/base/csv.hpp"

#include <gtest/gtest.h>

namespace lumetra::csv {
namespace {

// Checks delimited text by round trip, by exact output and by inputs in the shapes other programs
// write. formatRecord turns one record into a line ending in CRLF, and parse splits a whole text
// into records, so lines joined together must give back the same list.
TEST(Csv, EveryAwkwardFieldReadsBackAsWritten) {
    const std::vector<Record> records = {
        {"plain", "two words", ""},
        {"a, comma", "a \"quote\"", "\"quoted\""},
        {"a\ttab", "line\nbreak", "carriage\r\nreturn"},
        {"Привет, мир", "日本語の文", "emoji 🙂"},
        {" leading and trailing ", ",", "\""},
    };
    // The records hold both a comma and a tab inside fields, so each delimiter meets a field that
    // must be quoted.
    for (const char delimiter : {',', '\t'}) {
        SCOPED_TRACE(delimiter == ',' ? "comma" : "tab");
        std::string text;
        for (const auto& r : records)
            text += formatRecord(r, delimiter);
        EXPECT_EQ(parse(text, delimiter), records);
    }
}

TEST(Csv, OnlyFieldsThatNeedItAreQuoted) {
    // A quote inside a field is doubled, so f"g is written as "f""g".
    EXPECT_EQ(formatRecord({"a", "b c", "d,e", "f\"g"}), "a,b c,\"d,e\",\"f\"\"g\"\r\n");
    // A tab needs no quotes between commas, a comma none between tabs.
    EXPECT_EQ(formatRecord({"a\tb", "c,d"}), "a\tb,\"c,d\"\r\n");
    EXPECT_EQ(formatRecord({"a\tb", "c,d"}, '\t'), "\"a\tb\"\tc,d\r\n");
}

TEST(Csv, ReadsWhatOtherProgramsWrite) {
    struct Case {
        const char* why;
        std::string text;
        std::vector<Record> records;
    };
    // A line end closes a record even with nothing before it, while empty text gives no record at
    // all.
    const std::vector<Case> cases = {
        {"a byte-order mark is no part of the first field",
         "\xEF\xBB\xBF"
         "front,back\n",
         {{"front", "back"}}},
        {"LF line ends and no ending on the last line", "a,b\nc,d", {{"a", "b"}, {"c", "d"}}},
        {"empty fields keep their place", ",a,,\r\n", {{"", "a", "", ""}}},
        {"a blank line is one empty record", "a\n\nb\n", {{"a"}, {""}, {"b"}}},
        {"an unclosed quote runs to the end", "\"open, still\nopen", {{"open, still\nopen"}}},
        {"nothing", "", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse(c.text), c.records) << c.why;
}

} // namespace
} // namespace lumetra::csv
