/*
 * Builds practice queues from the store and lets callers that want the same queue share one
 * generating load. A load first covers saved words with cards, then reads the queue, and generates
 * material only when that read comes back empty. QueueLoader keeps running loads in inFlight_: the
 * first caller for a key runs sharedLoad(), later ones wait for its finished signal and copy the
 * outcome. The write token taken at the start is compared with the store's current one after the
 * slow steps, so an account switch ends in a default, empty result.
 */
#include "core/practice/queue.hpp"

#include "core/practice/word_cards.hpp"

#include <QCoroSignal>

namespace lumetra::practice {

namespace {

QueueResult fromExercises(std::vector<Exercise> exercises, QueueResult::Kind whenEmpty) {
    QueueResult result;
    result.kind = exercises.empty() ? whenEmpty : QueueResult::Kind::Queue;
    result.exercises = std::move(exercises);
    return result;
}

} // namespace

QueueResult loadQueueWithoutGeneration(store::Store& store, std::int64_t profileId, const Launch& launch,
                                       const store::WriteToken& token, const ai::LogSink& log) {
    coverVocabularyCards(store, profileId, launch.sources, token, log);
    return fromExercises(buildQueue(store, profileId, launch.limit, launch.sources),
                         launch.sources ? QueueResult::Kind::EmptyAllDone : QueueResult::Kind::EmptyNoData);
}

QCoro::Task<QueueResult> QueueLoader::sharedLoad(Request request, store::WriteToken token) {
    const auto current = [&] { return deps_.store.currentWriteToken() == token; };
    coverVocabularyCards(deps_.store, request.profileId, std::nullopt, token, deps_.log);
    if (!current())
        co_return QueueResult{};
    repairProgressRows(deps_.store, request.profileId, std::nullopt, token);
    auto queue = buildQueue(deps_.store, request.profileId, request.limit);
    // The kind passed here has no effect, since the queue is known to hold something.
    if (!queue.empty())
        co_return fromExercises(std::move(queue), QueueResult::Kind::EmptyNoData);
    if (!current())
        co_return QueueResult{};
    // The shared load is not stopped by one caller's abort: others may still wait for it.
    GenerationRequest generation{request.profileId,
                                 request.model,
                                 request.journalModelId,
                                 request.profile,
                                 GenerationScope::Uncovered,
                                 {},
                                 nullptr};
    const GenerationOutcome generated = co_await generateForSources(deps_, std::move(generation));
    if (!current())
        co_return QueueResult{};
    repairProgressRows(deps_.store, request.profileId, std::nullopt, token);
    QueueResult result = fromExercises(buildQueue(deps_.store, request.profileId, request.limit),
                                       QueueResult::Kind::EmptyNoData);
    // A model error counts only while there is still nothing to practise; if some exercises exist,
    // they are used.
    if (result.kind != QueueResult::Kind::Queue && generated.llmError) {
        result.kind = QueueResult::Kind::LlmError;
        result.error = generated.llmError;
    }
    co_return result;
}

QCoro::Task<QueueResult> QueueLoader::loadPracticeQueue(Request request) {
    if (!request.allowGeneration)
        co_return loadQueueWithoutGeneration(deps_.store, request.profileId,
                                             Launch{request.limit, std::nullopt},
                                             deps_.store.currentWriteToken(), deps_.log);
    const store::WriteToken token = deps_.store.currentWriteToken();
    // The model and the abort signal are not part of the key, so a later caller gets material made
    // with the first caller's model.
    const Key key{token.accountId, token.accountEpoch, request.profileId, request.limit};
    std::shared_ptr<detail::QueueFlight> flight;
    if (auto it = inFlight_.find(key); it != inFlight_.end()) {
        flight = it->second;
        // The signal fires once, so waiting on a flight that already has its outcome would hang.
        if (!flight->result && !flight->error)
            co_await qCoro(flight.get(), &detail::QueueFlight::finished);
    } else {
        flight = std::make_shared<detail::QueueFlight>();
        inFlight_[key] = flight;
        try {
            flight->result = co_await sharedLoad(request, token);
        } catch (...) {
            flight->error = std::current_exception();
        }
        // Erased before the signal, so a caller woken by it that loads again starts a new flight;
        // waiters hold their own pointer.
        inFlight_.erase(key);
        Q_EMIT flight->finished();
    }
    // Tested before the abort and the stored error, so after an account switch neither is thrown.
    if (!(deps_.store.currentWriteToken() == token))
        co_return QueueResult{};
    if (request.abortSignal && request.abortSignal->aborted())
        throw PracticeCancelled();
    if (flight->error)
        std::rethrow_exception(flight->error);
    QueueResult shared = *flight->result; // every waiter gets its own copy
    co_return shared;
}

} // namespace lumetra::practice
