// Exports of a seeded profile read back by the CSV parser, and exports that fail halfway.
#include "core/base/csv.hpp"
#include "core/base/time.hpp"
#include "core/history/export.hpp"
#include "core/platform/fake/fake_platform.hpp"
#include "core/store/corrections_repository.hpp"
#include "core/store/saved_words.hpp"
#include "support/test_support.hpp"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

namespace lumetra::history {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Binary mode keeps the bytes as they were written, so the \r\n inside a quoted field is still
// there when the parser sees it. A file that cannot be opened gives an empty string, not an error,
// and shows up as a failed comparison.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Sorted because a directory iterator promises no order, and the tests compare whole lists. Every
// entry is listed, so a leftover part is noticed whatever it is called.
std::vector<std::string> filesIn(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The database and the exports share one scratch directory, but exports go to their own "out"
// folder. That way filesIn(out()) shows only what an export left behind, never the database file.
// Tests call seed() first, then export and read the result back from disk.
class Export : public ::testing::Test {
protected:
    Export() : store(dir.file("lumetra.db")) { fs::create_directories(out()); }
    std::string out() const { return dir.file("out"); }
    std::string target(const std::string& name) const { return out() + "/" + name; }

    // A profile with one saved word of every source, a drilled mistake and two corrections whose texts
    // hold every character CSV has to take care of.
    void seed() {
        auto& db = store.db();
        // The larger tests insert their bulk rows for profile 1 by number, so this profile has to
        // stay the first one inserted.
        en = db.execute("INSERT INTO language_profiles (lang_code, level) VALUES ('en', 'B1')").lastInsertId;
        ru = db.execute("INSERT INTO language_profiles (lang_code, level) VALUES ('ru', 'A2')").lastInsertId;
        // The comma and the quotes in the meaning force a quoted field with doubled quotes. This
        // row must come back with the source "look-up".
        store::saveLearningUnit(store, {"break a leg", "good luck, \"really\"", {}, {}}, en, "en", "ru",
                                "lookup-1");
        // A line break inside the word: the parser has to keep it within one field instead of
        // starting a new record.
        store::saveChatSource(store, {"See you\nlater", "до встречи"}, en, "en", "ru", "ask-1");
        store::GapDetails added;
        // The tab is an ordinary character in the comma-separated file but the separator in the
        // flashcards, so there this field only survives if it is quoted.
        added.translation = "дом\tздание";
        // An item of a pasted list: typed as its meaning, the learned word is its translation.
        store::saveVocabularyGap(store, "house", "en", added, ru, "ru");
        // The ids are fixed so the mistakes below can refer to them. The two rows store their time
        // in different formats, one with a space and no zone, one already ISO with milliseconds,
        // and both must be exported in the ISO form.
        db.execute(
            "INSERT INTO corrections (id, profile_id, original, corrected, perceived, created_at) VALUES "
            "(10, $1, 'I goed, \"quickly\"', 'I went, \"quickly\"', 'p', '2026-12-01 09:30:00'), "
            "(11, $2, 'Я идти\r\nдомой', 'Я иду\r\nдомой', 'p', '2026-12-02T10:00:00.000Z')",
            {en, ru});
        // Correction 10 gets two mistakes and correction 11 none, which covers both the repeated
        // row and the row with empty mistake columns.
        db.execute(
            "INSERT INTO correction_errors (id, correction_id, original_fragment, fixed_fragment, category, "
            "explanation) VALUES (20, 10, 'goed', 'went', 'grammar', 'x'), "
            "(21, 10, 'quickly,', 'quickly', 'punctuation', 'x')");
        // The material is what makes mistake 20 a card: it is exported as goed/went with the date
        // of this row, 2026-12-03, not that of its correction. Mistake 21 has no material and must
        // stay out of the word exports.
        db.execute("INSERT INTO exercise_materials (profile_id, source_type, source_id, pattern, sentences, "
                   "created_at) VALUES ($1, 'correction_error', 20, 'p', '[]', '2026-12-03 08:00:00')",
                   {en});
    }
    // The save functions stamp the rows themselves, so the expected date has to be read back. The
    // lookup goes by the stored query text: for the pasted item that is "house", although the
    // export puts its translation in front.
    std::string createdAt(const std::string& front) {
        return store.db().selectOne("SELECT created_at FROM vocabulary_gaps WHERE query_text = $1",
                                    {front})["created_at"];
    }
    // Dereferences the parsed time without a check, so it may only be given a time that parseTime
    // understands.
    static std::string iso(const std::string& stored) { return toIso(*parseTime(stored)); }

    // Declared before the store because members are built in this order: the constructor takes the
    // database path from it, and it outlives the store on destruction.
    test::ScratchDir dir;
    store::Store store;
    std::int64_t en = 0, ru = 0;
};

TEST_F(Export, WordsAndFlashcardsReadBackAsTheRowsWithEveryAwkwardCharacter) {
    seed();
    writeExport(store.db(), ExportKind::Words, target("words.csv"), [](auto, auto) {});
    // Comparing all records at once also checks the header and the order: the three saved words as
    // seeded, then the drilled mistake.
    EXPECT_EQ(csv::parse(readFile(target("words.csv"))),
              (std::vector<csv::Record>{
                  {"front", "back", "profile", "source", "created_at"},
                  {"break a leg", "good luck, \"really\"", "en", "look-up", iso(createdAt("break a leg"))},
                  {"See you\nlater", "до встречи", "en", "ask", iso(createdAt("See you\nlater"))},
                  {"дом\tздание", "house", "ru", "added", iso(createdAt("house"))},
                  {"goed", "went", "en", "correction", "2026-12-03T08:00:00.000Z"},
              }));

    writeExport(store.db(), ExportKind::Flashcards, target("cards.tsv"), [](auto, auto) {});
    // The flashcards have no header, and their third column joins profile and source with a space,
    // as in "en look-up".
    EXPECT_EQ(csv::parse(readFile(target("cards.tsv")), '\t'),
              (std::vector<csv::Record>{
                  {"break a leg", "good luck, \"really\"", "en look-up"},
                  {"See you\nlater", "до встречи", "en ask"},
                  {"дом\tздание", "house", "ru added"},
                  {"goed", "went", "en correction"},
              }));
}

// Two corrections give three rows: two for the one with two mistakes, which repeats its texts, and
// one for the one without any, whose last three columns are empty.
TEST_F(Export, CorrectionHistoryHasOneRowPerMistake) {
    seed();
    writeExport(store.db(), ExportKind::Corrections, target("history.csv"), [](auto, auto) {});
    const auto text = readFile(target("history.csv"));
    EXPECT_EQ(text.substr(0, 3), "dat"); // plain UTF-8, no byte-order mark
    EXPECT_EQ(csv::parse(text),
              (std::vector<csv::Record>{
                  {"date", "profile", "original", "corrected", "category", "mistake", "fix"},
                  {"2026-12-01T09:30:00.000Z", "en", "I goed, \"quickly\"", "I went, \"quickly\"", "grammar",
                   "goed", "went"},
                  {"2026-12-01T09:30:00.000Z", "en", "I goed, \"quickly\"", "I went, \"quickly\"",
                   "punctuation", "quickly,", "quickly"},
                  {"2026-12-02T10:00:00.000Z", "ru", "Я идти\r\nдомой", "Я иду\r\nдомой", "", "", ""},
              }));
}

TEST_F(Export, ALargeHistoryReportsItsProgressPageByPage) {
    seed();
    // The recursive query counts from 1 to 1200 and adds one correction without mistakes for each
    // number, on top of the two seeded ones.
    store.db().execute("INSERT INTO corrections (profile_id, original, corrected, perceived) "
                       "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1200) "
                       "SELECT 1, 'text ' || i, 'c', 'p' FROM n");
    std::vector<std::pair<std::int64_t, std::int64_t>> reports;
    writeExport(store.db(), ExportKind::Corrections, target("history.csv"),
                [&](std::int64_t done, std::int64_t total) { reports.emplace_back(done, total); });
    ASSERT_GE(reports.size(), 4u); // the start and three pages
    EXPECT_EQ(reports.front(), (std::pair<std::int64_t, std::int64_t>{0, 1202}));
    EXPECT_EQ(reports.back(), (std::pair<std::int64_t, std::int64_t>{1202, 1202}));
    // Progress counts corrections, the file holds rows: 1200 + 2 corrections make the total of
    // 1202, but the seeded one with two mistakes takes two rows, so 1203 follow the header.
    EXPECT_EQ(csv::parse(readFile(target("history.csv"))).size(), 1u + 1203u);
}

TEST_F(Export, AFailedExportLeavesTheChosenFileAsItWasAndNoPartBeside) {
    seed();
    store.db().execute("INSERT INTO corrections (profile_id, original, corrected, perceived) "
                       "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1200) "
                       "SELECT 1, 'text ' || i, 'c', 'p' FROM n");
    // The temporary stream closes at the end of this statement, so the old content is on disk
    // before the export starts.
    std::ofstream(target("history.csv")) << "what was there before";
    // The writer fails once the first page is out (a full disk, a lost database).
    const auto failAfterFirstPage = [](std::int64_t done, std::int64_t) {
        // The opening report has done at 0 and passes; the first one after it throws out of the
        // callback and through writeExport.
        if (done > 0)
            throw std::runtime_error("No space left on device");
    };
    EXPECT_THROW(writeExport(store.db(), ExportKind::Corrections, target("history.csv"), failAfterFirstPage),
                 std::runtime_error);
    EXPECT_EQ(readFile(target("history.csv")), "what was there before");
    EXPECT_EQ(filesIn(out()), (std::vector<std::string>{"history.csv"}));

    // Without the file there before, a failure leaves no file at all.
    EXPECT_THROW(writeExport(store.db(), ExportKind::Corrections, target("new.csv"), failAfterFirstPage),
                 std::runtime_error);
    EXPECT_EQ(filesIn(out()), (std::vector<std::string>{"history.csv"}));
    // A folder that does not exist fails before anything is written.
    EXPECT_THROW(writeExport(store.db(), ExportKind::Words, out() + "/missing/words.csv", [](auto, auto) {}),
                 std::runtime_error);
}

TEST_F(Export, TheExportRunsOnItsOwnThreadIntoTheChosenFileAndPublishesItsProgress) {
    seed();
    platform::fake::FakeFileChooser chooser;
    std::vector<json> states;
    // The exporter is given the path of the database, not the store of the fixture. The list of
    // states is declared before it, so the callback never outlives what it writes to.
    DataExport exporter({store.path(), &chooser, {}, [&](const json& s) { states.push_back(s); }});

    // Cancelling the dialog writes nothing.
    EXPECT_EQ(test::run(exporter.run(ExportKind::Flashcards)), "cancelled");
    EXPECT_EQ(chooser.suggestedName(), "lumetra-flashcards.tsv");
    EXPECT_TRUE(states.empty());

    chooser.answerWith(target("chosen.tsv"));
    EXPECT_EQ(test::run(exporter.run(ExportKind::Flashcards)), "saved");
    EXPECT_EQ(filesIn(out()), (std::vector<std::string>{"chosen.tsv"}));
    EXPECT_EQ(csv::parse(readFile(target("chosen.tsv")), '\t').size(), 4u);
    ASSERT_GE(states.size(), 3u);
    EXPECT_EQ(states.front()["running"], true);
    EXPECT_EQ(states.front()["file"], "chosen.tsv");
    // The total of 4 is the number of cards: three saved words and one drilled mistake.
    EXPECT_EQ(states.back(), (json{{"running", false},
                                   {"kind", "flashcards"},
                                   {"done", 4},
                                   {"total", 4},
                                   {"outcome", "saved"},
                                   {"file", "chosen.tsv"}}));
    EXPECT_EQ(exporter.snapshot(), states.back());

    // A file that cannot be written is reported, and the state says so.
    chooser.answerWith(out() + "/missing/words.csv");
    // A failure reaches the caller as an exception and is also published, so both have to be
    // checked.
    EXPECT_THROW(test::run(exporter.run(ExportKind::Words)), std::runtime_error);
    EXPECT_EQ(exporter.snapshot()["outcome"], "failed");
    EXPECT_EQ(filesIn(out()), (std::vector<std::string>{"chosen.tsv"}));
}

// A null chooser ends the same way as a dialog the user cancels.
TEST_F(Export, WithoutAFileChooserNothingIsExported) {
    seed();
    DataExport exporter({store.path(), nullptr, {}, {}});
    EXPECT_EQ(test::run(exporter.run(ExportKind::Words)), "cancelled");
    EXPECT_TRUE(filesIn(out()).empty());
}

} // namespace
} // namespace lumetra::history
