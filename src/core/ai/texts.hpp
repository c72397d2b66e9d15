#pragma once
// User-facing texts of AI failures, as dictionary keys: they are resolved in the interface language when
// shown.
#include "core/ai/types.hpp"

#include <functional>
#include <nlohmann/json.hpp>
#include <string>

namespace lumetra::ai {

struct TextRef {
    std::string key;
    nlohmann::json args = nlohmann::json::object();
    bool operator==(const TextRef&) const = default;
};

// Looks a key up in the current interface dictionary (with its arguments).
using TextResolver = std::function<std::string(const TextRef&)>;

TextRef aiErrorText(CallErrorKind kind);
// A local server's problem the user can act on wins; then 402 means the account or the provider ran out of
// credit, whatever the kind.
TextRef callErrorText(const CallError& error);
TextRef localServerProblemText(const LocalServerProblem& problem);
// A flow that ran out of time: a slow model on this computer is told apart from a lost connection.
TextRef timedOutText(bool localServer);
TextRef validationErrorText(ValidationErrorKind kind);
// reason: empty, too-short, url, structured-data, code
TextRef rejectionText(const std::string& reason);
TextRef noApiKeyText();
TextRef noSessionText();
TextRef keyringUnavailableText();
TextRef outOfCreditsText();
// True when text is one of the three credential texts in the current interface language.
bool isAuthText(const std::string& text, const TextResolver& resolve);

} // namespace lumetra::ai
