#pragma once
// The two model tasks of the correction flows: correcting a learner's text with explained mistakes, and
// resolving the words a learner wrapped in braces into the target language.
#include "core/ai/log.hpp"
#include "core/ai/runner.hpp"
#include "core/ai/schema.hpp"
#include "core/ai/task.hpp"
#include "core/ai/types.hpp"
#include "core/store/profiles_store.hpp"
#include "core/text/correction_types.hpp"

#include <QCoroTask>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumetra::correction {

using ai::InputRejected;
using ai::TaskContext;
using ai::TaskOutcome;

struct CorrectionOutput {
    text::CorrectionResult result;
    ai::Usage usage;
};

struct ResolvedGap {
    std::string lemma, surface, translation;
    bool operator==(const ResolvedGap&) const = default;
};

struct GapResolution {
    std::string sentence;
    std::vector<ResolvedGap> gaps;
    bool operator==(const GapResolution&) const = default;
};

struct GapOutput {
    GapResolution result;
    ai::Usage usage;
};

QCoro::Task<TaskOutcome<CorrectionOutput>> correctText(ai::TaskRunner& runner, std::string text,
                                                       TaskContext context, ai::LogSink log = {});
QCoro::Task<TaskOutcome<GapOutput>> fillGaps(ai::TaskRunner& runner, std::string text, TaskContext context,
                                             ai::LogSink log = {});

// The prompts and schemas, exposed for tests.
std::string correctionSystemPrompt(const store::LlmProfile& profile);
std::string correctionUserPrompt(std::string_view text);
// The schemas bound the texts that restate the input by its length (inputLength, UTF-16 units).
ai::Schema correctionSchema(std::size_t inputLength);
std::string gapSystemPrompt(const store::LlmProfile& profile);
std::string gapUserPrompt(std::string_view text);
ai::Schema gapSchema(std::size_t inputLength);

// The longest text accepted as a rewrite of an input of inputLength UTF-16 units (the corrected text, the
// paraphrase, a suggestion, the completed sentence): a few times the input, with room for a short one to
// grow, and never past an absolute cap. A longer one is no correction of the selection.
std::size_t rewriteLengthLimit(std::size_t inputLength);

// What the post-processing of a correction reply changed.
struct PostProcessReport {
    int droppedMistakes = 0;
    bool strippedFinalPeriod = false;
};

// Applies the final-full-stop and hallucinated-mistake rules to a validated reply for `input`.
text::CorrectionResult postProcessCorrection(std::string_view input, text::CorrectionResult reply,
                                             PostProcessReport* report = nullptr);
// Removes the braces left in the sentence and in the gaps' lemma and surface.
GapResolution postProcessGaps(GapResolution reply);

// True when the text ends with one or more full stops, optionally followed by white space.
bool endsWithFullStop(std::string_view text);

} // namespace lumetra::correction
