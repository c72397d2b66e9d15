/*
 * Turns answers into grades, writes reviews and progress to the store, and draws the random
 * exercise queue. Most write functions check the write token before and after their statement, so
 * an account change surfaces as an exception, and a refused write throws LocalWriteRejectedError.
 * buildQueue first tries a cheap draw that expands few materials and falls back to sampleCounted,
 * which counts every row.
 */
#include "core/practice/progress.hpp"

#include <algorithm>
#include <map>
#include <numeric>
#include <random>
#include <set>

namespace lumetra::practice {

using store::LocalWriteRejectedError;

int gradeFromAnswer(bool isCorrect, std::int64_t responseTimeMs) {
    if (!isCorrect)
        return 0;
    // Both limits belong to grade 4: 4999 ms gives 5, 5000 and 15000 ms give 4, and 15001 ms gives
    // 3.
    if (responseTimeMs > 15000)
        return 3;
    return responseTimeMs >= 5000 ? 4 : 5;
}

int gradeFromCardChoice(bool remembered) {
    return remembered ? 4 : 0;
}

void requireOwner(store::Store& store, const store::WriteToken& token) {
    if (!store::ownerMayWrite(store, token))
        throw LocalWriteRejectedError();
}

void recordProgressEvent(store::Store& store, const std::string& eventId, std::int64_t progressId, int grade,
                         const store::WriteToken& token) {
    store.requireCurrent(token);
    if (!store::insertProgressEvent(store, eventId, progressId, grade, token)) {
        // The insert also reports false for an event id that is already there. A stored event with
        // the same row and grade means an earlier call succeeded, so a repeat after an
        // interruption passes quietly.
        const auto existing = store::progressEvent(store, eventId, token);
        if (existing.is_null() || existing["progress_id"] != progressId || existing["grade"] != grade)
            throw LocalWriteRejectedError();
    }
    store.requireCurrent(token);
}

void suspendProgress(store::Store& store, std::int64_t progressId, const store::WriteToken& token) {
    store.requireCurrent(token);
    if (!store::suspendProgressRow(store, progressId, token))
        throw LocalWriteRejectedError();
    store.requireCurrent(token);
}

std::int64_t ensureProgressRow(store::Store& store, std::int64_t profileId, std::int64_t materialId,
                               const store::WriteToken& token) {
    store.requireCurrent(token);
    auto id = store::insertProgressRow(store, profileId, materialId, token);
    // No id from the insert can mean that the row already exists, so it is looked up before giving
    // up.
    if (!id)
        id = store::progressRowOf(store, profileId, materialId);
    if (!id)
        throw LocalWriteRejectedError();
    store.requireCurrent(token);
    return *id;
}

int repairProgressRows(store::Store& store, std::int64_t profileId,
                       const std::optional<std::vector<SourceRef>>& sources, const store::WriteToken& token) {
    store.requireCurrent(token);
    requireOwner(store, token);
    const int inserted = store::insertMissingProgressRows(store, profileId, sources, token);
    store.requireCurrent(token);
    return inserted;
}

void recordReview(store::Store& store, std::int64_t profileId, const Exercise& exercise,
                  const std::string& answer, bool isCorrect, std::int64_t responseTimeMs,
                  const store::WriteToken& token) {
    store.requireCurrent(token);
    const store::ReviewEntry review{.materialId = exercise.materialId,
                                    .profileId = profileId,
                                    .exerciseType = exercise.type,
                                    .prompt = exercise.prompt,
                                    .userAnswer = answer,
                                    .correctAnswer = exercise.correctAnswer,
                                    .isCorrect = isCorrect,
                                    .responseTimeMs = responseTimeMs};
    if (!store::insertReview(store, review, token))
        throw LocalWriteRejectedError();
    store.requireCurrent(token);
}

namespace {

// A uniformly random ordered sample of `take` exercises of all rows, counting every row first.
std::vector<Exercise> sampleCounted(const std::vector<store::Row>& rows, std::size_t limit) {
    // Running totals that map a flat exercise number back to its row. Rows with 3, 0 and 2
    // exercises give ends 3, 3, 5.
    std::vector<std::size_t> ends;
    std::size_t total = 0;
    for (const auto& row : rows) {
        total += countMaterialExercises(row);
        ends.push_back(total);
    }
    const std::size_t take = std::min(total, limit);
    std::vector<std::size_t> order(total);
    std::iota(order.begin(), order.end(), std::size_t(0));
    // A partial shuffle: only the first `take` positions are drawn, each from the positions not
    // yet fixed. With no exercises `take` is 0, so the range up to total - 1 is never built.
    auto& random = practiceRandom();
    for (std::size_t i = 0; i < take; ++i)
        std::swap(order[i], order[std::uniform_int_distribution<std::size_t>(i, total - 1)(random)]);
    std::map<std::size_t, std::vector<Exercise>> expanded;
    std::vector<Exercise> queue;
    for (std::size_t i = 0; i < take; ++i) {
        // The first end greater than the number is its row. With ends 3, 3, 5, number 3 falls in
        // row 2 at offset 0, and the empty row 1 is passed over. The count of a row must equal the
        // size of its expansion, because the offset is used unchecked.
        const auto r =
            static_cast<std::size_t>(std::upper_bound(ends.begin(), ends.end(), order[i]) - ends.begin());
        auto it = expanded.find(r);
        if (it == expanded.end())
            it = expanded.emplace(r, expandMaterial(rows[r])).first;
        queue.push_back(it->second[order[i] - (r ? ends[r - 1] : 0)]);
    }
    return queue;
}

} // namespace

std::vector<Exercise> buildQueue(store::Store& store, std::int64_t profileId, int limit,
                                 const std::optional<std::vector<SourceRef>>& sources) {
    // An empty source list means nothing to practise, whereas no list at all means every source.
    if (limit <= 0 || (sources && sources->empty()))
        return {};
    const std::size_t want = static_cast<std::size_t>(limit);

    // Shuffling every exercise uniformly and keeping the first `limit` is the same as drawing a uniformly
    // random ordered sample of `limit` exercises. With many materials the sample is drawn over slots
    // (rejecting the slots a material does not fill), so only the materials it lands in are expanded.
    const auto bounds = store::queueBounds(store, profileId, sources);
    std::vector<std::size_t> ends;
    std::size_t slots = 0;
    for (const auto& b : bounds) {
        slots += b["bound"].get<std::size_t>();
        ends.push_back(slots);
    }
    // For a limit of 20 the slot draw is used from 161 slots on, and it gives up after 1280 draws.
    if (slots > 8 * want) {
        std::map<std::size_t, std::vector<Exercise>> expanded;
        std::set<std::pair<std::size_t, std::size_t>> chosen;
        std::vector<Exercise> queue;
        auto& random = practiceRandom();
        std::uniform_int_distribution<std::size_t> slot(0, slots - 1);
        for (std::size_t draws = 0; queue.size() < want && draws < 64 * want; ++draws) {
            const std::size_t s = slot(random);
            const auto r =
                static_cast<std::size_t>(std::upper_bound(ends.begin(), ends.end(), s) - ends.begin());
            const std::size_t offset = s - (r ? ends[r - 1] : 0);
            auto it = expanded.find(r);
            if (it == expanded.end()) {
                const auto row = store::queueRow(store, bounds[r]["progress_id"].get<std::int64_t>());
                // A row that has gone is remembered as empty, so its slots are rejected without
                // another query.
                it = expanded.emplace(r, row.is_null() ? std::vector<Exercise>{} : expandMaterial(row)).first;
            }
            // Rejects a slot past the material's real exercises and one drawn before, which keeps
            // the sample uniform and free of repeats.
            if (offset < it->second.size() && chosen.insert({r, offset}).second)
                queue.push_back(it->second[offset]);
        }
        if (queue.size() == want)
            return queue;
        // Most slots are empty (unusable sentences): count everything instead.
    }
    return sampleCounted(store::queueRows(store, profileId, sources), want);
}

} // namespace lumetra::practice
