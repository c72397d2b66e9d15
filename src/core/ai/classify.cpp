/*
 * Sorts failures into small closed categories that callers can act on. A failed call is judged by
 * its type and status first, and by the text of its message only when it is not a ModelCallError.
 * A reply that did not validate is judged by walking its chain of failures, and the resulting
 * class then picks the wording of the corrective instruction. No function here keeps state between
 * calls apart from one compiled pattern.
 */
#include "core/ai/classify.hpp"

#include "core/ai/diagnostics.hpp"
#include "core/ai/model_client.hpp"

#include <deque>
#include <regex>
#include <set>

namespace lumetra::ai {

namespace {

// Statuses without a rule of their own end as Unknown: a 404, for example, but also the 200 that
// parseChatCompletion attaches to an unusable body.
CallErrorKind kindForStatus(int status) {
    if (status == 429)
        return CallErrorKind::RateLimit;
    if (status == 401 || status == 403)
        return CallErrorKind::AuthError;
    if (status >= 500)
        return CallErrorKind::ServerError;
    return CallErrorKind::Unknown;
}

} // namespace

CallError classifyCallFailure(const std::exception& failure) {
    if (const auto* call = dynamic_cast<const ModelCallError*>(&failure)) {
        CallError out{CallErrorKind::Unknown, std::nullopt, call->what(), call->local};
        switch (call->cause()) {
        case ModelCallError::Cause::MissingCredential:
            out.kind = CallErrorKind::AuthError;
            break;
        case ModelCallError::Cause::Connection:
            out.kind = CallErrorKind::Network;
            break;
        case ModelCallError::Cause::Http:
            out.statusCode = call->statusCode();
            // An Http cause may come without a status; it then counts as a network failure.
            out.kind = call->statusCode() ? kindForStatus(*call->statusCode()) : CallErrorKind::Network;
            break;
        }
        return out;
    }
    // Searched anywhere in the message and in any case, so "Fetch failed (ENOTFOUND)" matches.
    static const std::regex networkPattern("fetch failed|network|ENOTFOUND|ECONN|ETIMEDOUT",
                                           std::regex::icase);
    const std::string message = failure.what();
    if (std::regex_search(message, networkPattern))
        return {CallErrorKind::Network, std::nullopt, message};
    return {CallErrorKind::Unknown, std::nullopt, message};
}

OutputFailureClass classifyOutputFailure(const std::shared_ptr<OutputFailure>& failure) {
    std::deque<const OutputFailure*> queue;
    std::set<const OutputFailure*> seen;
    std::vector<const OutputFailure*> visited;
    if (failure)
        queue.push_back(failure.get());
    // Only distinct nodes count towards the 12. The seen set drops repeats, so shared or cyclic
    // nodes cannot use up the limit or loop for ever.
    while (!queue.empty() && visited.size() < 12) {
        const OutputFailure* node = queue.front();
        queue.pop_front();
        if (!seen.insert(node).second)
            continue;
        visited.push_back(node);
        if (node->cause)
            queue.push_back(node->cause.get());
        for (const auto& nested : node->errors)
            if (nested)
                queue.push_back(nested.get());
    }
    // This needs a full pass of its own before issues are looked at: a parse error deep in the
    // chain must win over a schema issue nearer the top.
    for (const auto* node : visited)
        if (node->type == OutputFailure::Type::JsonParse)
            return {OutputFailureKind::MalformedJson, std::nullopt};
    for (const auto* node : visited)
        for (const auto& issue : node->issues) {
            const std::string path = joinFieldPath(issue.path);
            if (isReportableFieldPath(path))
                return {OutputFailureKind::SchemaMismatch, path};
        }
    return {OutputFailureKind::UnknownValidationFailure, std::nullopt};
}

std::string correctiveInstruction(const OutputFailureClass& failure) {
    std::string text = failure.kind == OutputFailureKind::MalformedJson
                           ? "Return one valid JSON object matching the required response schema."
                           : "Return a response that satisfies the required response schema.";
    if (failure.fieldPath)
        text += " Check the " + *failure.fieldPath + " field in particular.";
    return text;
}

} // namespace lumetra::ai
