/*
 * Fills named placeholders in a text and supplies two small helpers, a token count line and a
 * fixed list of mistake categories.
 */
#include "core/correction/prompt_text.hpp"

namespace lumetra::correction {

std::string fill(std::string text, const std::vector<std::pair<std::string, std::string>>& values) {
    for (const auto& [name, value] : values) {
        const std::string key = "{" + name + "}";
        // The search resumes past the inserted value, so a value that contains its own placeholder
        // cannot loop forever.
        for (auto at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size()))
            text.replace(at, key.size(), value);
    }
    return text;
}

std::string tokenCounts(const ai::Usage& usage) {
    return std::to_string(usage.inputTokens) + " in, " + std::to_string(usage.outputTokens) + " out";
}

const std::vector<std::string>& mistakeCategories() {
    static const std::vector<std::string> categories = {"grammar", "word-choice", "style", "meaning",
                                                        "punctuation"};
    return categories;
}

} // namespace lumetra::correction
