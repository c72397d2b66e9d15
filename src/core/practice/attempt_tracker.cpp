/*
 * Issues one attempt at a time and remembers each key's attempt id, retry ordinal and response
 * time between tries. An attempt from begin blocks further ones until markUnverified, complete or
 * reset releases it.
 */
#include "core/practice/attempt_tracker.hpp"

#include "core/base/uuid.hpp"

namespace lumetra::practice {

std::optional<Attempt> AttemptTracker::begin(const std::string& key, std::int64_t responseTimeMs,
                                             const std::optional<std::string>& attemptId,
                                             std::optional<int> retryOrdinal) {
    if (active_ || finished(key))
        return std::nullopt;
    KeyData& data = keys_[key];
    if (attemptId)
        data.attemptId = *attemptId;
    else if (data.attemptId.empty())
        data.attemptId = newUuid();
    // Without an explicit ordinal, a key's tries count 1, 2, 3; an explicit 5 makes the next one
    // 6.
    data.retryOrdinal = retryOrdinal ? *retryOrdinal : data.retryOrdinal + 1;
    Attempt attempt{++sequence_,       key,
                    data.attemptId,    newUuid(),
                    data.retryOrdinal, data.responseTimeMs ? *data.responseTimeMs : responseTimeMs};
    active_ = attempt;
    return attempt;
}

void AttemptTracker::markUnverified(const Attempt& attempt) {
    if (!active_ || active_->sequence != attempt.sequence)
        return;
    keys_[attempt.key].responseTimeMs = attempt.responseTimeMs;
    active_.reset();
}

void AttemptTracker::complete(const Attempt& attempt) {
    if (active_ && active_->sequence == attempt.sequence)
        active_.reset();
    keys_.erase(attempt.key);
    finished_.insert(attempt.key);
}

bool AttemptTracker::skip(const std::string& key) {
    return finished_.insert(key).second;
}

// sequence_ runs on, so an attempt issued before the reset cannot match a later active one.
void AttemptTracker::reset() {
    active_.reset();
    keys_.clear();
    finished_.clear();
}

} // namespace lumetra::practice
