#pragma once
// The new mistakes a session's answers reveal, merged by key, and the save of each attempt's mistake into
// the corrections, with its state for the page.
#include "core/ai/log.hpp"
#include "core/practice/mistakes.hpp"
#include "core/store/store.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace lumetra::practice {

enum class SaveState { Idle, Saving, Saved, Error };
std::string saveStateName(SaveState state); // idle, saving, saved, error

class MistakeCandidates {
public:
    // changed is called after every save.
    MistakeCandidates(store::Store& store, ai::LogSink log, std::function<void()> changed)
        : store_(store), log_(std::move(log)), changed_(std::move(changed)) {}

    // The mistake an attempt revealed; an attempt adds its mistake once, the same key counts up.
    void add(const std::string& attemptId, const MistakeCandidate& candidate, std::int64_t profileId);
    // Saves the attempt's mistake unless it is saved or being saved.
    void save(const std::string& attemptId);
    // Saves again every attempt's mistake of the key that is not saved.
    void retry(const std::string& key);
    // Of all attempts with the key: error if any failed, saving while any saves, else the first unsaved
    // one's.
    SaveState saveState(const std::string& key) const;
    // Drops every mistake; a save still running no longer reports back.
    void forget();

    // mistakeCandidates (with their saveState), failedMistakeCandidates, savedMistakeCandidateCount and
    // unsavedMistakeCandidateCount of state:practice.
    void addToSnapshot(nlohmann::json& out) const;

private:
    struct Saved {
        SaveState state = SaveState::Idle;
        std::optional<std::int64_t> correctionId;
    };
    SaveState stateOf(const std::string& attemptId) const;

    store::Store& store_;
    ai::LogSink log_;
    std::function<void()> changed_;
    std::vector<MistakeCandidate> candidates_;
    std::map<std::string, std::pair<MistakeCandidate, std::int64_t>> byAttempt_; // and its profile
    std::map<std::string, std::vector<std::string>> attemptsByKey_;
    std::map<std::string, Saved> saves_;
    int epoch_ = 0;
};

} // namespace lumetra::practice
