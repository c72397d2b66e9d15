/*
 * Maps error kinds and local server problems to dictionary keys, with arguments where the text
 * names an address or a model. Nothing is resolved to words here except in isAuthText, which needs
 * the shown text to compare.
 */
#include "core/ai/texts.hpp"

namespace lumetra::ai {

TextRef aiErrorText(CallErrorKind kind) {
    // The name from types.cpp becomes part of the key: RateLimit gives errors.ai.rate_limit.
    // Changing that name therefore changes which entry is looked up.
    return {"errors.ai." + callErrorKindName(kind)};
}

TextRef callErrorText(const CallError& error) {
    if (error.local)
        return localServerProblemText(*error.local);
    if (error.statusCode == 402)
        return outOfCreditsText();
    return aiErrorText(error.kind);
}

TextRef timedOutText(bool localServer) {
    return localServer ? TextRef{"localModel.errors.timedOut"} : aiErrorText(CallErrorKind::Network);
}

TextRef localServerProblemText(const LocalServerProblem& problem) {
    switch (problem.kind) {
    case LocalServerProblem::Kind::Unreachable:
        return {"localModel.errors.unreachable", {{"address", problem.address}}};
    case LocalServerProblem::Kind::ModelMissing: {
        // With no models to list, a separate text avoids an empty enumeration.
        if (problem.models.empty())
            return {"localModel.errors.noModels", {{"model", problem.model}}};
        // Joined with a comma and a space, so models a and b give "a, b".
        std::string list;
        for (const auto& model : problem.models)
            list += (list.empty() ? "" : ", ") + model;
        return {"localModel.errors.modelMissing", {{"model", problem.model}, {"models", list}}};
    }
    case LocalServerProblem::Kind::ContextTooLong:
        break;
    }
    return {"localModel.errors.contextTooLong"};
}

TextRef validationErrorText(ValidationErrorKind kind) {
    return {"errors.validation." + validationErrorKindName(kind)};
}

TextRef rejectionText(const std::string& reason) {
    return {"errors.rejection." + reason};
}

TextRef noApiKeyText() {
    return {"errors.noApiKey"};
}
TextRef noSessionText() {
    return {"errors.noSession"};
}
TextRef keyringUnavailableText() {
    return {"errors.keyringUnavailable"};
}
TextRef outOfCreditsText() {
    return {"errors.outOfCredits"};
}

bool isAuthText(const std::string& text, const TextResolver& resolve) {
    // Calling an empty std::function would throw, so without a resolver the answer is no.
    if (!resolve)
        return false;
    // Compares whole resolved texts, so a text made in another interface language is not
    // recognised.
    for (const TextRef& ref : {noApiKeyText(), noSessionText(), keyringUnavailableText()})
        if (resolve(ref) == text)
            return true;
    return false;
}

} // namespace lumetra::ai
