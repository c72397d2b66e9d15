#pragma once
// The texts of the practice model tasks, with their {PLACEHOLDER}s.
#include <map>
#include <string>

namespace lumetra::practice::prompts {

extern const char* const kExerciseSystem;
extern const char* const kExerciseUserHead;
extern const char* const kVocabBatchSystem;
extern const char* const kVocabBatchUserHead;
extern const char* const kJudgeSystem;
extern const char* const kJudgeUser;
extern const char* const kExplainSystem;

// Replaces every {KEY} of the map in the template.
std::string fill(std::string text, const std::map<std::string, std::string>& values);

} // namespace lumetra::practice::prompts
