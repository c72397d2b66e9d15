// A model's reply content checked by each task's response schema, then read the way each task reads it.
// Input: the learner's text on the first line, the reply content after it.
#include "core/ask/chat_store.hpp"
#include "core/ask/tutor_tasks.hpp"
#include "core/base/text.hpp"
#include "core/correction/correction_tasks.hpp"
#include "core/practice/answer_check.hpp"
#include "core/text/correction_types.hpp"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

using nlohmann::json;
using namespace lumetra;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::size_t newline = bytes.find('\n');
    const std::string input(bytes.substr(0, newline));
    const std::string_view content = newline == std::string_view::npos ? "" : bytes.substr(newline + 1);

    // As the task runner parses a reply.
    const json parsed = json::parse(content, nullptr, false);
    if (parsed.is_discarded())
        return 0;

    // The correction's schemas bound the rewrite by the input's length.
    const std::size_t inputLength = utf16Length(input);
    const ai::Schema correction = correction::correctionSchema(inputLength);
    if (auto result = correction.validate(parsed); result.ok())
        (void)correction::postProcessCorrection(input, result.value->get<text::CorrectionResult>());

    // The gap task reads each member of a validated reply with at(), which throws on a missing one.
    const ai::Schema gaps = correction::gapSchema(inputLength);
    if (auto result = gaps.validate(parsed); result.ok()) {
        (void)result.value->at("sentence").get<std::string>();
        for (const auto& gap : result.value->at("gaps")) {
            for (const char* member : {"lemma", "surface", "translation"})
                (void)gap.at(member).get<std::string>();
        }
    }

    static const ai::Schema lookup = ask::lookupAnswerSchema();
    if (auto result = lookup.validate(parsed); result.ok())
        (void)ask::filterPracticeCandidates(input, (*result.value)["practiceCandidates"], "de", "en");

    static const ai::Schema tutor = ask::tutorAnswerSchema();
    if (auto result = tutor.validate(parsed); result.ok())
        (void)ask::captureLearnerCorrection(input, ask::ChatOperation::Ask,
                                            result.value->value("learnerCorrection", json()), {});

    (void)practice::judgeSchema(input).validate(parsed);
    return 0;
}
