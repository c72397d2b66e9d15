#pragma once
// The tutor's model task behind the Ask chat and the hotkey look-up, and the two rules deciding what of
// an answer may be kept: the practice candidates a look-up proposes, and a definite mistake in the
// learner's own chat message.
#include "core/ai/log.hpp"
#include "core/ai/runner.hpp"
#include "core/ai/schema.hpp"
#include "core/ai/task.hpp"
#include "core/ask/chat_store.hpp"
#include "core/text/correction_types.hpp"

#include <QCoroTask>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumetra::ask {

// How many earlier exchanges travel with a chat turn.
inline constexpr std::size_t kTutorHistoryExchanges = 3;

struct TutorRequest {
    std::string question;
    ChatOperation operation = ChatOperation::Ask;
    ai::TaskContext context; // model, profile, signal (no diagnostic context: the runner's path)
    std::vector<ChatExchange> history;
};

// The validated answer: a tutor answer, or for a look-up the look-up answer without `operation` and
// `selection` and with its practice candidates filtered.
struct TutorOutput {
    nlohmann::json answer;
    ai::Usage usage;
};

QCoro::Task<ai::TaskOutcome<TutorOutput>> askTutor(ai::TaskRunner& runner, TutorRequest request,
                                                   ai::LogSink log = {});

// The prompts, the look-up's user message and the schemas, exposed for tests.
std::string lookupSystemPrompt(const store::LlmProfile& profile);
std::string tutorSystemPrompt(const store::LlmProfile& profile, ChatOperation operation);
// {"type":"quoted_lookup_selection","selection":…}, compact, in that key order.
std::string lookupEnvelope(std::string_view selection);
ai::Schema lookupAnswerSchema();
ai::Schema tutorAnswerSchema();
// The messages sent before the prompt: the last three exchanges, user then assistant.
std::vector<ai::ChatMessage> tutorHistory(const std::vector<ChatExchange>& history);

// At most three practice candidates: valid learning units found verbatim in the selection, a longer one
// replacing the candidates it contains, overlapping ones skipped. Each entry is {text, meaning}.
nlohmann::json filterPracticeCandidates(std::string_view selection, const nlohmann::json& candidates,
                                        const std::string& targetLang, const std::string& meaningLang);

struct CapturedCorrection {
    std::string original;          // the learner's own span
    text::CorrectionResult result; // corrected text and filtered mistakes; no paraphrase, no confidence
};

// The learner's definite mistake to store from a chat answer, or nothing when any refusal rule holds.
std::optional<CapturedCorrection> captureLearnerCorrection(std::string_view message, ChatOperation operation,
                                                           const nlohmann::json& learnerCorrection,
                                                           const std::vector<std::string>& assistantTexts);

// Every non-empty text the assistant produced in the answers of a thread (reply, translation, learning
// unit faces, notes, and each variant's text, translation, note and perceivedAs).
std::vector<std::string> assistantTexts(const std::vector<ChatExchange>& history);

} // namespace lumetra::ask
