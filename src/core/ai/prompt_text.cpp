/*
 * Fills placeholders in prompt templates and formats token usage as text, the longer form building
 * on the shorter one.
 */
#include "core/ai/prompt_text.hpp"

namespace lumetra::ai {

std::string fill(std::string text, const std::vector<std::pair<std::string, std::string>>& values) {
    for (const auto& [name, value] : values) {
        const std::string key = "{" + name + "}";
        // The search resumes after the inserted value, so a value containing its own {NAME} is not
        // expanded again and the loop ends.
        for (auto at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size()))
            text.replace(at, key.size(), value);
    }
    return text;
}

std::string tokenCounts(const Usage& usage) {
    return std::to_string(usage.inputTokens) + " in, " + std::to_string(usage.outputTokens) + " out";
}

std::string usageText(const Usage& usage) {
    std::string out = tokenCounts(usage) + ", " + std::to_string(usage.durationMs) + " ms";
    if (usage.costUsd)
        out += ", $" + std::to_string(*usage.costUsd);
    return out;
}

} // namespace lumetra::ai
