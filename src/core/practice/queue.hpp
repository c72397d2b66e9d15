#pragma once
// Putting a session's queue together: word cards for saved words, repaired progress rows, and, when the
// learner has nothing to practise yet, generation; concurrent loads with the same key share one load.
#include "core/practice/generation.hpp"
#include "core/practice/progress.hpp"

#include <QCoroTask>
#include <QObject>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <tuple>
#include <vector>

namespace lumetra::practice {

inline constexpr int kDefaultQueueLimit = 20;
inline constexpr const char* kPracticeCancelled = "Practice cancelled";

// The caller's signal fired while its load was shared with others.
class PracticeCancelled : public std::runtime_error {
public:
    PracticeCancelled() : std::runtime_error(kPracticeCancelled) {}
};

struct Launch {
    int limit = kDefaultQueueLimit;
    std::optional<std::vector<SourceRef>> sources;
};

struct QueueResult {
    enum class Kind { Queue, EmptyNoData, EmptyAllDone, LlmError };
    Kind kind = Kind::EmptyNoData;
    std::vector<Exercise> exercises;
    std::optional<ai::CallError> error;
};

// Cards for the launch's gaps (all gaps without sources), then the queue of the launch.
QueueResult loadQueueWithoutGeneration(store::Store& store, std::int64_t profileId, const Launch& launch,
                                       const store::WriteToken& token, const ai::LogSink& log = {});

namespace detail {
class QueueFlight : public QObject {
    Q_OBJECT
public:
    std::optional<QueueResult> result;
    std::exception_ptr error;
Q_SIGNALS:
    void finished();
};
} // namespace detail

class QueueLoader {
public:
    explicit QueueLoader(GenerationDeps deps) : deps_(std::move(deps)) {}

    struct Request {
        std::int64_t profileId = 0;
        ai::ModelHandle model;
        std::string journalModelId;
        store::LlmProfile profile;
        int limit = kDefaultQueueLimit;
        bool allowGeneration = false;
        AbortSignalPtr abortSignal;
    };
    // Throws PracticeCancelled when the caller's signal fired; an account switch gives empty_no_data.
    QCoro::Task<QueueResult> loadPracticeQueue(Request request);

private:
    using Key = std::tuple<std::optional<std::string>, std::int64_t, std::int64_t, int>;
    QCoro::Task<QueueResult> sharedLoad(Request request, store::WriteToken token);

    GenerationDeps deps_;
    std::map<Key, std::shared_ptr<detail::QueueFlight>> inFlight_;
};

} // namespace lumetra::practice
