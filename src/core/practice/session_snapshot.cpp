// What the practice session shows: its part of state:practice and the summary of a finished session.
#include "core/ai/texts.hpp"
#include "core/practice/session.hpp"

#include <algorithm>
#include <cstdlib>

namespace lumetra::practice {

using nlohmann::json;

namespace {

// No notice becomes JSON null rather than a string, so the page can tell "nothing to show" apart
// from the two warnings.
json creditNoticeJson(ai::CreditState notice) {
    switch (notice) {
    case ai::CreditState::Zero:
        return "zero";
    case ai::CreditState::Unavailable:
        return "unavailable";
    case ai::CreditState::None:
        break;
    }
    return nullptr;
}

} // namespace

// Cards are counted apart from checked answers and stay out of "graded": 3 correct, 1 wrong, 2
// remembered cards and 1 unverified skip give graded 4. A skipped exercise whose check did not
// fail is counted nowhere.
json PracticeSession::summary() const {
    int correct = 0, wrong = 0, unverified = 0, remembered = 0, notRemembered = 0;
    for (const auto& [key, o] : outcomes_) {
        const bool card = o.type == "word_card";
        if (o.outcome == Answered::Correct)
            ++(card ? remembered : correct);
        else if (o.outcome == Answered::Wrong)
            ++(card ? notRemembered : wrong);
        else if (o.outcome == Answered::Skipped && o.wasUnverified)
            ++unverified;
    }
    // Missed answers in the order they were given: the key starts with the exercise's queue index.
    std::vector<std::pair<std::size_t, const Outcome*>> missed;
    // The map orders its keys as text, where "10" comes before "2", so the leading digits are
    // parsed back to a number; strtoul stops at the first character that is not a digit. The
    // pointers refer into outcomes_, which must not change before the JSON is built.
    for (const auto& [key, o] : outcomes_)
        if (o.outcome == Answered::Wrong && o.type != "word_card")
            missed.emplace_back(std::strtoul(key.c_str(), nullptr, 10), &o);
    std::sort(missed.begin(), missed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    json missedJson = json::array();
    for (const auto& [index, o] : missed)
        missedJson.push_back({{"type", o->type},
                              {"prompt", o->prompt},
                              {"answer", o->answer},
                              {"correctAnswer", o->correctAnswer}});
    return {{"correct", correct},       {"wrong", wrong},           {"graded", correct + wrong},
            {"unverified", unverified}, {"remembered", remembered}, {"notRemembered", notRemembered},
            {"missed", missedJson}};
}

// Only reads the session, so it can be called in any phase. Absent optional values become JSON
// null instead of dropping their keys, which keeps the shape of the object the same throughout.
json PracticeSession::snapshot() const {
    const Exercise* e = current();
    const auto optText = [](const std::optional<std::string>& v) { return v ? json(*v) : json(); };
    // Some entries depend on more than their own field: "interruptedAnswer" is reported only in
    // the Exercise phase, and "summary" is computed only in the Summary phase. "authError" is true
    // for the failure kind "auth_error" or when the error text is recognised as an authentication
    // text; d_.text is tested first because calling an empty std::function throws.
    json out = {
        {"phase", phase_ ? json(phaseName(*phase_)) : json()},
        {"active", hasActiveSession()},
        {"finalizing", isFinalizing()},
        {"currentIndex", index_},
        {"total", queue_.size()},
        {"current", e ? toJson(*e) : json()},
        {"userAnswer", userAnswer_},
        {"selectedWords", selectedWords_},
        {"availableWords", availableWords_},
        {"isWordOrder", e && e->type == "word_order"},
        {"interruptedAnswer", interruptedAnswer_ && phase_ == Phase::Exercise},
        {"isFillGap", e && e->type == "fill_gap"},
        {"isCard", e && e->type == "word_card"},
        {"canUseDontKnow", e && (e->type == "fill_gap" || e->type == "fix")},
        {"lastExercise", lastExercise_ ? toJson(*lastExercise_) : json()},
        {"lastUserAnswer", lastUserAnswer_},
        {"lastResult", lastResult_ ? json{{"isCorrect", lastResult_->isCorrect},
                                          {"correctAnswer", lastResult_->correctAnswer},
                                          {"grade", lastResult_->grade},
                                          {"progressId", lastResult_->progressId}}
                                   : json()},
        {"judgePending", judgePending_},
        {"checkFailed", checkFailed_},
        {"checkFailedOffline", checkFailedOffline_},
        {"journalError", journalError_},
        {"gradeWriteSaving", gradeWriteSaving_},
        {"pendingConfirmedGrade", pendingConfirmed_.has_value()},
        {"creditNotice", creditNoticeJson(creditNotice_)},
        {"error", optText(error_)},
        {"generationFailureKind", optText(generationFailureKind_)},
        {"authError",
         generationFailureKind_ == "auth_error" || (error_ && d_.text && ai::isAuthText(*error_, d_.text))},
        {"card",
         {{"revealed", cardRevealed_},
          {"choice", cardChoice_ ? json(*cardChoice_) : json()},
          {"gradeCommitted", cardGradeCommitted_},
          {"saving", cardSaving_}}},
        {"feedback", feedbackSnapshot()},
        {"summary", phase_ == Phase::Summary ? summary() : json()},
    };
    // Runs last because it extends the object built above with the state that the candidates keep
    // themselves.
    candidates_.addToSnapshot(out);
    return out;
}

} // namespace lumetra::practice
