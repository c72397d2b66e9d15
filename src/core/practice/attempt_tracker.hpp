#pragma once
// Answer attempts within one session: at most one active, one attempt id per exercise key reused by
// its retries, the response time of an unverified attempt kept for its retry, finished keys closed.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>

namespace lumetra::practice {

struct Attempt {
    int sequence = 0;
    std::string key, attemptId, requestId;
    int retryOrdinal = 1;
    std::int64_t responseTimeMs = 0;
};

class AttemptTracker {
public:
    // Nothing when another attempt is active or the key is finished.
    std::optional<Attempt> begin(const std::string& key, std::int64_t responseTimeMs,
                                 const std::optional<std::string>& attemptId = std::nullopt,
                                 std::optional<int> retryOrdinal = std::nullopt);
    void markUnverified(const Attempt& attempt);
    void complete(const Attempt& attempt);
    // False when the key was finished already.
    bool skip(const std::string& key);
    bool finished(const std::string& key) const { return finished_.count(key) > 0; }
    bool active() const { return active_.has_value(); }
    void reset();

private:
    struct KeyData {
        std::string attemptId;
        int retryOrdinal = 0;
        std::optional<std::int64_t> responseTimeMs;
    };
    std::optional<Attempt> active_;
    std::map<std::string, KeyData> keys_;
    std::set<std::string> finished_;
    int sequence_ = 0;
};

} // namespace lumetra::practice
