// Measures the progress figures on one profile that holds 100 000 corrections (300 000 mistakes) written
// over two years and 20 000 practice items with 100 000 answers: the worst case, every row in one profile.
// Usage: bench_progress [DIR]  (a scratch directory; default the system temporary directory)
#include "bench/support/bench_support.hpp"
#include "core/history/progress.hpp"
#include "core/practice/stats.hpp"
#include "core/store/progress_repository.hpp"
#include "core/store/store.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

using namespace lumetra;

namespace {

using bench::measure;
using bench::Stats;

// The ratio compares the median alone with the target, so 25 ms against 50 ms prints 0.50 however
// high the p99 is.
void report(const char* name, Stats s, double target) {
    std::printf("%-32s median %8.3f ms  p99 %8.3f ms  target %6.1f ms  ratio %5.2f\n", name, s.median, s.p99,
                target, s.median / target);
}

// Written directly, one recursive insert per table, so the set-up stays short. The history ends on
// 2025-12-31; a correction every seven minutes goes back about 16 months.
void fill(store::Database& db) {
    // In a fresh database the first profile gets id 1, which the later inserts and the measured
    // calls use as a literal.
    db.execute("INSERT INTO language_profiles (lang_code, level) VALUES ('en', 'B1'), ('de', 'A2')");
    db.execute("INSERT INTO corrections (profile_id, original, corrected, perceived, confidence, source_app, "
               "source_event_id, created_at) "
               "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100000) "
               "SELECT 1, 'Yesterday I goed to the shop and buyed some bread for the ' || i || ' guests', "
               "'c', 'p', 0.9, 'desktop-correction', lower(hex(randomblob(16))), "
               "datetime('2025-12-31 23:00:00', '-' || (i * 7) || ' minutes') FROM n");
    // Integer division gives each correction three mistakes: i = 0, 1, 2 belong to correction 1
    // and i = 299999 to correction 100000. This counts on the corrections having ids 1 to 100000.
    // The five categories get 60 000 rows each, and the 500 distinct pattern keys 600 each.
    db.execute("INSERT INTO correction_errors (correction_id, original_fragment, fixed_fragment, category, "
               "explanation, pattern_key, remote_id) "
               "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 299999) "
               "SELECT 1 + i / 3, 'goed', 'went', CASE i % 5 WHEN 0 THEN 'grammar' WHEN 1 THEN 'word-choice' "
               "WHEN 2 THEN 'meaning' WHEN 3 THEN 'style' ELSE 'punctuation' END, 'x', "
               "'grammar' || char(31) || 'w' || (i % 500), lower(hex(randomblob(16))) FROM n");
    db.execute("INSERT INTO exercise_materials (profile_id, source_type, source_id, pattern, sentences) "
               "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000) "
               "SELECT 1, 'correction_error', i, 'p', '[]' FROM n");
    // Reads the materials just inserted, so it has to follow them. Each state gets a fifth of the
    // items, and new ones have no review date. Item 7 is 'reviewing' (7 % 5 = 2) and due seven
    // days after 2025-12-31.
    db.execute("INSERT INTO exercise_progress (profile_id, material_id, state, next_review) "
               "SELECT 1, id, CASE id % 5 WHEN 0 THEN 'new' WHEN 1 THEN 'learning' WHEN 2 THEN 'reviewing' "
               "WHEN 3 THEN 'mature' ELSE 'suspended' END, "
               "CASE WHEN id % 5 = 0 THEN NULL ELSE strftime('%Y-%m-%dT%H:%M:%fZ', '2025-12-31', "
               "'+' || (id % 60) || ' days') END FROM exercise_materials");
    // The remainder spreads the answers evenly, five to each of the 20 000 materials. Every third
    // answer is wrong, and at five minutes apart they reach back about 347 days.
    db.execute("INSERT INTO exercise_reviews (material_id, profile_id, exercise_type, prompt, user_answer, "
               "correct_answer, is_correct, response_time_ms, created_at) "
               "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 99999) "
               "SELECT 1 + i % 20000, 1, 'fix', 'p', 'u', 'c', i % 3 != 0, 900, "
               "datetime('2025-12-31 23:00:00', '-' || (i * 5) || ' minutes') FROM n");
    // As a long-used file is: the planner has statistics.
    db.execute("ANALYZE");
}

} // namespace

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    // The bench works in its own subdirectory, so the remove_all calls do not touch anything else
    // in the directory given as DIR.
    const fs::path dir = fs::path(argc > 1 ? argv[1] : fs::temp_directory_path()) / "lumetra-bench-progress";
    fs::remove_all(dir);
    fs::create_directories(dir);
    {
        // The store lives in an inner block so that the database is closed before its directory is
        // removed.
        store::Store store((dir / "lumetra.db").string());
        fill(store.db());
        // A fixed day that matches the end of the written history: with the real date, the
        // twelve-week range would drift away from the rows as time passes.
        const auto today = store::parseDay("2025-12-31").value();
        report(
            "history progress, 12 weeks",
            measure(30, [&] { history::loadProgress(store, 1, history::ProgressRange::RecentWeeks, today); }),
            50);
        // Same call and target as above, but the range now takes in the whole history instead of
        // its last weeks.
        report("history progress, all time",
               measure(30, [&] { history::loadProgress(store, 1, history::ProgressRange::AllTime, today); }),
               50);
        report("practice figures", measure(30, [&] { practice::loadPracticeStats(store, 1, today); }), 50);
    }
    fs::remove_all(dir);
    return 0;
}
