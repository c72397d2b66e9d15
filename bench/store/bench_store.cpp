// Measures the store on a database of 100 000 corrections with 300 000 errors across 3 profiles.
// Usage: bench_store [DIR]  (a scratch directory; default the system temporary directory)
//        bench_store --history-db FILE  (only writes that history into FILE, for the desktop benchmark)
#include "bench/support/bench_support.hpp"
#include "core/practice/materials.hpp"
#include "core/store/corrections_repository.hpp"
#include "core/store/store.hpp"
#include "core/text/correction_types.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

using namespace lumetra::store;

namespace {

using lumetra::bench::measure;
using lumetra::bench::Stats;

// Only the median is held against the target; the p99 is shown to reveal outliers and does not
// enter the ratio.
void report(const char* name, Stats s, double target) {
    std::printf("%-28s median %8.3f ms  p99 %8.3f ms  target %6.1f ms  ratio %5.2f\n", name, s.median, s.p99,
                target, s.median / target);
}

// Three profiles with 100 000 corrections and 300 000 errors between them.
void fillHistory(Database& db) {
    // The inserts below compute their foreign keys instead of looking them up, so they rely on
    // empty tables in which these three profiles get the ids 1 to 3.
    const char* langs[] = {"en", "de", "pt-BR"};
    for (const char* lang : langs)
        db.execute("INSERT INTO language_profiles (lang_code, level) VALUES ($1, 'B1')", {lang});
    // Bulk history written directly: one recursive insert per table keeps the set-up short.
    db.execute("INSERT INTO corrections (profile_id, original, corrected, perceived, confidence, source_app, "
               "source_event_id, created_at) "
               "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100000) "
               "SELECT 1 + i % 3, 'I goed to the shop ' || i, 'I went to the shop ' || i, 'p', 0.9, "
               "'desktop-correction', lower(hex(randomblob(16))), datetime('2024-01-01', '+' || i || ' "
               "minutes') FROM n");
    // Integer division gives each correction three errors: i = 0, 1, 2 belong to correction 1, and
    // i = 299999 to correction 100000. The keys repeat every 500 rows, which makes 500 distinct
    // patterns of 600 errors each. As 500 is a multiple of 4, a given pattern key goes with the
    // same category throughout.
    db.execute("INSERT INTO correction_errors (correction_id, original_fragment, fixed_fragment, category, "
               "explanation, "
               "pattern_key, remote_id) "
               "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 299999) "
               "SELECT 1 + i / 3, 'goed', 'went', "
               "CASE i % 4 WHEN 0 THEN 'grammar' WHEN 1 THEN 'word-choice' WHEN 2 THEN 'meaning' ELSE "
               "'punctuation' END, "
               "'x', 'grammar' || char(31) || 'w' || (i % 500), lower(hex(randomblob(16))) FROM n");
}

} // namespace

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    // This mode leaves before the scratch folder is touched, so it neither deletes anything nor
    // measures.
    if (argc == 3 && std::string(argv[1]) == "--history-db") {
        Store store(argv[2]);
        fillHistory(store.db());
        return 0;
    }
    // The argument names the parent folder. Only the subfolder added here is deleted, at the start
    // and at the end, so other content of DIR stays.
    const fs::path dir = fs::path(argc > 1 ? argv[1] : fs::temp_directory_path()) / "lumetra-bench-store";
    // Clears what an interrupted run left behind; an old database would break the fixed ids of
    // fillHistory and skip the fresh migration.
    fs::remove_all(dir);
    fs::create_directories(dir);

    report("migrate fresh file",
           measure(5,
                   [&, n = 0]() mutable {
                       // The counter gives every run a file name of its own, fresh0.db to
                       // fresh4.db. Opening the same file again would find it already migrated.
                       Database::open((dir / ("fresh" + std::to_string(n++) + ".db")).string());
                   }),
           200);

    Store store((dir / "lumetra.db").string());
    Database& db = store.db();
    fillHistory(db);

    lumetra::text::CorrectionResult result;
    result.perceived = "I goed to the shop yesterday";
    result.corrected = "I went to the shop yesterday";
    result.errors = {{"goed", "went", "grammar", "Past tense of go is went."}};
    result.confidence = 0.9;
    result.suggestions = {"Yesterday I went to the shop"};
    // The saves go to profile 1, while the reads measured below ask for profile 2.
    report("saveCorrection",
           measure(500, [&] { saveCorrection(store, "I goed to the shop yesterday", result, 1); }), 1);
    // As a long-used file is: the planner has statistics.
    db.execute("ANALYZE");
    // Prints how SQLite plans to run these two reads, so a slow figure can be traced to a scan.
    // INDEXED BY makes the statement fail if the named index cannot be used, instead of quietly
    // choosing another plan.
    for (const char* sql : {"SELECT category, COUNT(*) AS count FROM correction_errors INDEXED BY "
                            "idx_correction_errors_profile_category "
                            "WHERE profile_id = $1 GROUP BY category ORDER BY count DESC, category LIMIT 5",
                            "SELECT pattern_key, n FROM correction_pattern_key_counts WHERE profile_id = $1"})
        for (const auto& row : db.select(std::string("EXPLAIN QUERY PLAN ") + sql, {2}))
            std::printf("  plan: %s\n", row["detail"].get<std::string>().c_str());
    report("listCorrections first page", measure(50, [&] { listCorrections(store, 2); }), 20);
    report("countErrorCategories", measure(50, [&] { countErrorCategories(store, 2); }), 20);
    // The practice generator's reads, on the core's thread before every generation.
    std::map<std::string, int> counts;
    // Each run overwrites the counts, and the last result is the input of the recurring-source
    // measurement below, so this one has to come first.
    report("patternKeyCounts", measure(50, [&] { counts = lumetra::store::patternKeyCounts(store, 2); }), 20);
    // Both values of the flag are timed with the same counts and the same limit.
    for (bool all : {false, true})
        report(all ? "recurring error sources, all" : "recurring error sources",
               measure(50,
                       [&] {
                           lumetra::practice::recurringCorrectionErrorSources(
                               store, 2, all, counts, lumetra::practice::kSourcesPerGeneration);
                       }),
               20);
    // The start-up repair fills missing pattern keys in slices of 100 rows, each one turn of the event loop.
    db.execute("UPDATE correction_errors SET pattern_key = NULL WHERE id % 3 = 0");
    // Fifty slices of 100 rows fill at most 5 000 of the roughly 100 000 keys cleared above, so
    // every timed call still finds a full slice of work.
    report("pattern-key backfill slice", measure(50, [&] { backfillPatternKeysSlice(store, 100); }), 5);
    // Fills all remaining keys outside the timing, so the next measurement sees only the cost of
    // finding nothing to do.
    backfillPatternKeys(store);
    report("  the last, nothing to fill", measure(50, [&] { backfillPatternKeysSlice(store, 100); }), 5);
    fs::remove_all(dir);
    return 0;
}
