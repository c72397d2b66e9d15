// Word lists from this program's exports and from flashcard programs, as "Add words" receives them.
#include "core/practice/bulk_add.hpp"
#include "core/practice/word_list_import.hpp"

#include <gtest/gtest.h>

namespace lumetra::practice {
namespace {

TEST(WordListImport, TheMeaningOfEveryRecordBecomesOneLine) {
    struct Case {
        const char* why;
        std::string file;
        std::string text;
    };
    // Each text is the file's second column, or the first where the second is empty, with every
    // record ended by one newline. Only the export's exact header is dropped: "front,reverse" is
    // read as a card and gives "reverse".
    const std::vector<Case> cases = {
        {"the words export, its header left out",
         "front,back,profile,source,created_at\r\n\"break a leg\",\"good luck, really\",en,look-up,x\r\n"
         "house,дом,ru,added,x\r\n",
         "good luck, really\nдом\n"},
        {"the flashcard export, tab-separated without a header",
         "\"a, comma\"\tback\ten look-up\r\nпривет\thi\tru added\r\n", "back\nhi\n"},
        {"a plain list, one word per line", "apple\nbanana\n", "apple\nbanana\n"},
        {"a card without a back gives its front", "apple,\nbanana,банан\n", "apple\nбанан\n"},
        {"a line break inside a quoted field joins the line", "до встречи,\"See you\nlater\"\n",
         "See you later\n"},
        {"a header-like first row that is not the export's stays", "front,reverse\nword,слово\n",
         "reverse\nслово\n"},
        {"a byte-order mark is no part of the first word",
         "\xEF\xBB\xBF"
         "tree\n",
         "tree\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(wordListText(c.file), c.text) << c.why;
}

// The 150 rows hold 120 different words, word0 to word119, and 30 repeats. If kBulkMaxItems were
// raised above 120, the loop would need more distinct words for the size check to hold.
TEST(WordListImport, RepeatsAreRemovedAndTheItemLimitKeptByAddWords) {
    std::string file = "front,back,profile,source,created_at\r\n";
    for (int i = 0; i < 150; ++i)
        file += "x,word" + std::to_string(i % 120) + ",en,added,t\r\n";
    const auto items = parseBulkItems(wordListText(file));
    EXPECT_EQ(items.items.size(), kBulkMaxItems);
    EXPECT_TRUE(items.capped);
    // The first item is word0, so the header row was not taken as a word and the file's order was
    // kept.
    EXPECT_EQ(items.items.front(), "word0");
}

} // namespace
} // namespace lumetra::practice
