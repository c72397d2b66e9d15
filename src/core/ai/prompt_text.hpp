#pragma once
// Small text pieces shared by the model tasks of the correction and of the tutor: prompt templates, the
// mistake categories their replies may use, and the token counts and usage their log lines carry.
#include "core/ai/types.hpp"

#include <string>
#include <utility>
#include <vector>

namespace lumetra::ai {

// Every occurrence of each {NAME} in the template replaced.
std::string fill(std::string text, const std::vector<std::pair<std::string, std::string>>& values);

// "120 in, 30 out"
std::string tokenCounts(const Usage& usage);
// "120 in, 30 out, 800 ms[, $0.002]"
std::string usageText(const Usage& usage);

} // namespace lumetra::ai
