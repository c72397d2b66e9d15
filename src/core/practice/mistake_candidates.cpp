/*
 * Holds the mistakes found during a session in memory, merged by key for display but saved attempt
 * by attempt. Adding one links the attempt to its own candidate and profile and to the key; saving
 * goes from the attempt to a stored correction, acknowledges the capture and then notifies the
 * owner. Retry and the combined state go the other way, from a key to its attempts. The epoch ties
 * a running save to the data it started from, and the snapshot is worked out afresh from these
 * maps.
 */
#include "core/practice/mistake_candidates.hpp"

#include "core/practice/journal.hpp"
#include "core/store/corrections_repository.hpp"

#include <algorithm>

namespace lumetra::practice {

using nlohmann::json;

std::string saveStateName(SaveState state) {
    switch (state) {
    case SaveState::Saving:
        return "saving";
    case SaveState::Saved:
        return "saved";
    case SaveState::Error:
        return "error";
    case SaveState::Idle:
        break;
    }
    return "idle";
}

// Two attempts with the same key and count 1 give one displayed entry with count 2, which keeps
// the first one's texts. Each attempt still has its own candidate in byAttempt_, because each is
// saved as its own correction.
void MistakeCandidates::add(const std::string& attemptId, const MistakeCandidate& candidate,
                            std::int64_t profileId) {
    // Without this, reporting an attempt twice would raise the count and list its id twice under
    // the key.
    if (byAttempt_.count(attemptId))
        return;
    byAttempt_[attemptId] = {candidate, profileId};
    auto it = std::find_if(candidates_.begin(), candidates_.end(),
                           [&](const MistakeCandidate& c) { return c.key == candidate.key; });
    if (it == candidates_.end())
        candidates_.push_back(candidate);
    else
        it->count += candidate.count;
    attemptsByKey_[candidate.key].push_back(attemptId);
}

void MistakeCandidates::save(const std::string& attemptId) {
    // An unknown attempt gets an Idle entry here, which stateOf reports just like a missing one.
    Saved& state = saves_[attemptId];
    if (state.state == SaveState::Saved || state.state == SaveState::Saving)
        return;
    const auto found = byAttempt_.find(attemptId);
    if (found == byAttempt_.end())
        return;
    const auto& [candidate, profileId] = found->second;
    state.state = SaveState::Saving;
    const int epoch = epoch_;
    // The result is gathered in a local because forget() may erase the map entry behind `state`
    // while the save runs.
    Saved outcome;
    try {
        const CapturePayload payload = capturePayload(candidate);
        store::SaveCorrectionOptions options;
        options.sourceApp = store::kSourcePracticeJudge;
        options.sourceEventId = attemptId;
        // One token serves both writes, so the acknowledgement is checked against the same token
        // as the correction.
        options.writeToken = store_.currentWriteToken();
        const std::int64_t id = store::saveCorrection(
            store_, payload.learnerText, payload.result.get<text::CorrectionResult>(), profileId, options);
        if (id > 0) {
            // Runs before the outcome becomes Saved: if it throws, the attempt ends in Error and a
            // retry goes through both steps again.
            acknowledgeCapture(store_, attemptId, id, *options.writeToken);
            outcome = Saved{SaveState::Saved, id};
        } else {
            outcome.state = SaveState::Error;
        }
    } catch (const std::exception& e) {
        ai::logLine(log_, ai::LogLevel::Warn, "practice",
                    std::string("saving a new mistake failed: ") + e.what());
        outcome.state = SaveState::Error;
    }
    // After forget() the epoch differs, and storing the outcome would bring back an entry for a
    // dropped attempt.
    if (epoch == epoch_)
        saves_[attemptId] = outcome;
    if (changed_)
        changed_();
}

void MistakeCandidates::retry(const std::string& key) {
    const auto it = attemptsByKey_.find(key);
    if (it == attemptsByKey_.end())
        return;
    // A failed save does not stop the rest, since save() turns exceptions into the Error state;
    // attempts being saved are turned away there.
    for (const auto& attemptId : it->second)
        if (saves_[attemptId].state != SaveState::Saved)
            save(attemptId);
}

SaveState MistakeCandidates::stateOf(const std::string& attemptId) const {
    const auto s = saves_.find(attemptId);
    return s == saves_.end() ? SaveState::Idle : s->second.state;
}

// Saved and Error give Error; Idle and Saving give Saving; Saved and Idle give Idle. Saved needs
// all attempts saved, and an unknown key is Idle.
SaveState MistakeCandidates::saveState(const std::string& key) const {
    const auto it = attemptsByKey_.find(key);
    if (it == attemptsByKey_.end() || it->second.empty())
        return SaveState::Idle;
    bool saving = false;
    std::optional<SaveState> firstUnsaved;
    for (const auto& id : it->second) {
        const SaveState s = stateOf(id);
        if (s == SaveState::Error)
            return SaveState::Error;
        saving = saving || s == SaveState::Saving;
        if (s != SaveState::Saved && !firstUnsaved)
            firstUnsaved = s;
    }
    if (saving)
        return SaveState::Saving;
    return firstUnsaved.value_or(SaveState::Saved);
}

void MistakeCandidates::forget() {
    candidates_.clear();
    byAttempt_.clear();
    attemptsByKey_.clear();
    saves_.clear();
    ++epoch_;
}

void MistakeCandidates::addToSnapshot(json& out) const {
    json candidates = json::array();
    json failed = json::array();
    int saved = 0, total = 0;
    for (const auto& c : candidates_) {
        json entry = toJson(c);
        const SaveState state = saveState(c.key);
        entry["saveState"] = saveStateName(state);
        if (state == SaveState::Error)
            failed.push_back(c.key);
        candidates.push_back(std::move(entry));
    }
    // These totals count attempts, not keys: one key with two attempts, one of them saved, is a
    // single candidate but adds 1 to saved and 1 to unsaved. Unsaved covers idle, saving and
    // failed ones.
    for (const auto& [key, ids] : attemptsByKey_)
        for (const auto& id : ids) {
            ++total;
            if (stateOf(id) == SaveState::Saved)
                ++saved;
        }
    out["mistakeCandidates"] = std::move(candidates);
    out["failedMistakeCandidates"] = std::move(failed);
    out["savedMistakeCandidateCount"] = saved;
    out["unsavedMistakeCandidateCount"] = total - saved;
}

} // namespace lumetra::practice
