/*
 * Runs one structured task as up to two counted attempts: build the chat body, send it, parse the
 * reply and validate it against the schema. An invalid first reply leads to a second attempt with
 * a correction in the system prompt, while a failed call ends the task. A local server that
 * refuses or ignores the schema is remembered as needing JSON mode, the state that concurrent and
 * later tasks share. Diagnostic records follow each step under one operation id.
 */
#include "core/ai/runner.hpp"

#include "core/ai/classify.hpp"
#include "core/ai/diagnostics.hpp"
#include "core/base/text.hpp"
#include "core/base/uuid.hpp"

#include <QString>
#include <chrono>
#include <initializer_list>

namespace lumetra::ai {

namespace {

using Clock = std::chrono::steady_clock;

// Uses the steady clock, so a change of the system time cannot distort a duration.
std::int64_t elapsedMs(Clock::time_point since) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
}

std::string categoryFor(CallErrorKind kind) {
    switch (kind) {
    case CallErrorKind::AuthError:
        return "auth";
    case CallErrorKind::RateLimit:
        return "rate_limit";
    case CallErrorKind::ServerError:
        return "server";
    case CallErrorKind::Network:
        return "network";
    case CallErrorKind::Unknown:
        break;
    }
    return "unknown";
}

std::string diagnosticFinishReason(const std::string& reason) {
    return reason == "content_filter" ? "content_filtered" : reason;
}

nlohmann::json usageRecord(const Usage& usage) {
    nlohmann::json out = {{"inputTokens", usage.inputTokens},
                          {"outputTokens", usage.outputTokens},
                          {"totalTokens", usage.totalTokens}};
    // Left out when unknown, so that a missing cost is not read as a cost of zero.
    if (usage.costUsd)
        out["costUsd"] = *usage.costUsd;
    return out;
}

// The newline keeps the two parts apart; plain joining would give "a" + "bc" and "ab" + "c" the
// same key.
std::string serverModelKey(const ModelHandle& model) {
    return model.baseUrl + '\n' + model.modelId;
}

bool mentionsAny(const std::string& text, std::initializer_list<const char*> words) {
    const QString haystack = QString::fromStdString(text);
    for (const char* word : words)
        if (haystack.contains(QLatin1String(word), Qt::CaseInsensitive))
            return true;
    return false;
}

// A 400 or 422 that names the response format: the server cannot constrain its output to a schema.
bool refusesResponseFormat(const CallError& error) {
    // The status alone is not enough, since a 400 can have other causes, such as a prompt that is
    // too long. A missing status compares unequal to both numbers.
    return (error.statusCode == 400 || error.statusCode == 422) &&
           mentionsAny(error.message, {"response_format", "response format", "json_schema"});
}

std::string schemaInstruction(const Schema& schema) {
    // Takes the schema out of the same object that schema mode sends, so both formats ask for the
    // same shape.
    return "Reply with one JSON object and nothing else. It must match this JSON Schema:\n" +
           schema.responseFormat()["json_schema"]["schema"].dump();
}

} // namespace

// Looks in the set first, then in the persistent memory. A yes from the memory is copied into the
// set; a no is not cached, so the memory is asked again next time.
bool TaskRunner::usesJsonMode(const ModelHandle& model) {
    if (model.transport != Transport::Local)
        return false;
    const std::string key = serverModelKey(model);
    if (jsonModeServers_.count(key) > 0)
        return true;
    if (!jsonModeMemory_ || !jsonModeMemory_->needsJsonMode(model.baseUrl, model.modelId))
        return false;
    jsonModeServers_.insert(key);
    return true;
}

void TaskRunner::rememberJsonMode(const ModelHandle& model) {
    // The insert fails if the pair is already known, including one loaded from the memory, so
    // nothing is written to the memory twice by this runner.
    if (!jsonModeServers_.insert(serverModelKey(model)).second)
        return;
    if (jsonModeMemory_)
        jsonModeMemory_->rememberJsonMode(model.baseUrl, model.modelId);
}

// Messages go out as system, earlier turns, then the new user prompt. The prompt is a separate
// parameter because the corrective attempt changes it while the request stays as it was.
nlohmann::ordered_json buildChatRequest(const TaskRequest& request, const std::string& systemPrompt,
                                        OutputFormat format) {
    nlohmann::ordered_json messages = nlohmann::ordered_json::array();
    auto message = [](const std::string& role, const std::string& content) {
        nlohmann::ordered_json m = nlohmann::ordered_json::object();
        m["role"] = role;
        m["content"] = content;
        return m;
    };
    // The json_object format carries no schema, so the model can learn the shape only from this
    // text.
    messages.push_back(message("system", format == OutputFormat::JsonObject
                                             ? systemPrompt + "\n\n" + schemaInstruction(request.schema)
                                             : systemPrompt));
    for (const auto& turn : request.history)
        messages.push_back(message(turn.role, turn.content));
    messages.push_back(message("user", request.userPrompt));

    nlohmann::ordered_json body = nlohmann::ordered_json::object();
    body["model"] = request.model.modelId;
    body["messages"] = std::move(messages);
    if (format == OutputFormat::JsonObject)
        body["response_format"] = {{"type", "json_object"}};
    else
        body["response_format"] = request.schema.responseFormat();
    // Unset options are omitted from the body rather than sent as null.
    if (request.maxOutputTokens)
        body["max_tokens"] = *request.maxOutputTokens;
    if (request.frequencyPenalty)
        body["frequency_penalty"] = *request.frequencyPenalty;
    return body;
}

// The request is taken by value so that it lives in the coroutine frame across suspensions. The
// runner and its client must outlive the task.
QCoro::Task<TaskResult> TaskRunner::runStructuredTask(TaskRequest request) {
    const auto started = Clock::now();
    const std::string mode = modeName(request.mode);
    const std::string operationId =
        request.diagnosticContext ? request.diagnosticContext->operationId : newUuid();
    const std::string path = request.diagnosticContext ? request.diagnosticContext->path : "llm_" + mode;
    auto record = [&](nlohmann::json fields) {
        fields["version"] = 1;
        fields["operationId"] = operationId;
        fields["path"] = path;
        logDiagnosticEvent(log_, fields);
    };
    auto debug = [&](const std::string& message) { logLine(log_, LogLevel::Debug, "llm", message); };

    // With a context passed in, the operation belongs to the caller, and no start record is
    // written here.
    if (!request.diagnosticContext)
        record({{"kind", "start"}, {"phase", "prepare"}, {"status", "started"}});

    const std::size_t limit = modeInputLimit(request.mode);
    // Counted in UTF-16 units, so one emoji outside the basic plane counts as 2. System prompt and
    // history are not counted.
    const std::size_t actual = utf16Length(request.rawInput ? *request.rawInput : request.userPrompt);
    // Input exactly at the limit passes. A rejection returns before the activity starts, so the
    // listener hears nothing and no request is sent.
    if (actual > limit) {
        debug("input validation failed: size_exceeded (mode " + mode + ")");
        record({{"kind", "terminal"},
                {"phase", "complete"},
                {"status", "input_rejected"},
                {"errorCategory", "input"},
                {"durationMs", elapsedMs(started)}});
        ValidationError error;
        error.kind = ValidationErrorKind::SizeExceeded;
        error.actual = actual;
        error.limit = limit;
        co_return error;
    }

    debug("generating " + mode);
    // Ends the activity on every way out of the task, the abort included.
    struct Activity {
        // Holds its own copy, so the end goes to the same listener as the start even if another is
        // set meanwhile. For models that are not local it is empty and both calls are skipped.
        std::function<void(bool)> listener;
        explicit Activity(std::function<void(bool)> l) : listener(std::move(l)) {
            if (listener)
                listener(true);
        }
        ~Activity() {
            if (listener)
                listener(false);
        }
    } activity(request.model.transport == Transport::Local ? localActivity_ : std::function<void(bool)>());
    std::string systemPrompt = request.systemPrompt;
    Usage usage;
    bool costKnown = true;
    double cost = 0;

    // Counts attempts that may produce a reply, not requests. A refused schema repeats its
    // ordinal, so a task makes at most three client calls: one refused and two counted.
    for (int ordinal = 0; ordinal < 2; ++ordinal) {
        const std::string requestId = newUuid();
        auto attemptFields = [&](nlohmann::json fields) {
            fields["requestId"] = requestId;
            fields["retryOrdinal"] = ordinal;
            return fields;
        };
        record(attemptFields({{"kind", "attempt"}, {"phase", "model_call"}, {"status", "started"}}));
        const auto attemptStarted = Clock::now();

        // Chosen afresh on each pass, because the previous pass or a concurrent task may have just
        // switched this server to JSON mode.
        const OutputFormat format =
            usesJsonMode(request.model) ? OutputFormat::JsonObject : OutputFormat::JsonSchema;
        ChatCompletion completion;
        std::optional<CallError> callError;
        try {
            completion =
                co_await client_.complete(request.model, buildChatRequest(request, systemPrompt, format),
                                          request.abortSignal, request.maxRetries);
        } catch (const AbortError& abort) {
            // One signal serves both cases; only this flag separates a time-out from a
            // cancellation in the records.
            const bool timeout = abort.isTimeout();
            const std::string status = timeout ? "timed_out" : "cancelled";
            const std::string category = timeout ? "timeout" : "cancelled";
            record(attemptFields({{"kind", "phase"},
                                  {"phase", "model_call"},
                                  {"status", status},
                                  {"errorCategory", category},
                                  {"durationMs", elapsedMs(attemptStarted)}}));
            record(attemptFields({{"kind", "terminal"},
                                  {"phase", "complete"},
                                  {"status", status},
                                  {"errorCategory", category},
                                  {"durationMs", elapsedMs(started)}}));
            // Rethrown instead of returned as a result, so callers must handle aborts separately.
            // Unwinding also ends the activity.
            throw;
        } catch (const std::exception& failure) {
            callError = classifyCallFailure(failure);
        } catch (...) {
            callError = CallError{CallErrorKind::Unknown, std::nullopt, "unexpected failure"};
        }

        if (callError) {
            const std::string status =
                callError->statusCode ? std::to_string(*callError->statusCode) : "none";
            const bool local = request.model.transport == Transport::Local;
            if (local)
                // The server's own words help whoever runs it; the user is shown a text of ours.
                logLine(log_, LogLevel::Warn, "llm",
                        "local server failed (status " + status + "): " + callError->message.substr(0, 300));
            if (local && format == OutputFormat::JsonSchema && refusesResponseFormat(*callError)) {
                debug(mode + ": the server refused the schema; using JSON mode for this server and model");
                // Only a phase record, no terminal one, because the task goes on. The status can
                // be dereferenced: the refusal test has already matched it to 400 or 422.
                record(attemptFields({{"kind", "phase"},
                                      {"phase", "model_call"},
                                      {"status", "transport_failed"},
                                      {"errorCategory", categoryFor(callError->kind)},
                                      {"statusCode", *callError->statusCode},
                                      {"durationMs", elapsedMs(attemptStarted)}}));
                // Must come before the repeat: it makes the next pass choose JSON mode, which the
                // condition above excludes. Without it the same refused request would be sent
                // again without end.
                rememberJsonMode(request.model);
                // For example, ordinal 0 becomes -1 and the loop's increment brings it back to 0,
                // leaving the corrective attempt unused.
                --ordinal; // the refused request produced no reply: the attempt is made again
                continue;
            }
            debug(ordinal == 0 ? mode + " call failed: " + callErrorKindName(callError->kind) + " (status " +
                                     status + ")"
                               : mode + " retry failed transport-side: " +
                                     callErrorKindName(callError->kind) + " (status " + status + ")");
            nlohmann::json fields = {{"status", "transport_failed"},
                                     {"errorCategory", categoryFor(callError->kind)}};
            if (callError->statusCode)
                fields["statusCode"] = *callError->statusCode;
            // Both records share status and category but differ in duration: the phase is timed
            // from this attempt, the terminal record from the start of the task.
            nlohmann::json phase = fields;
            phase.update(
                {{"kind", "phase"}, {"phase", "model_call"}, {"durationMs", elapsedMs(attemptStarted)}});
            record(attemptFields(phase));
            nlohmann::json terminal = fields;
            terminal.update(
                {{"kind", "terminal"}, {"phase", "complete"}, {"durationMs", elapsedMs(started)}});
            record(attemptFields(terminal));
            // No corrective attempt follows, since there is no reply to correct; transport retries
            // were left to the client through maxRetries.
            co_return *callError;
        }

        // The reply arrived: its tokens were spent whether or not it validates.
        usage.inputTokens += completion.promptTokens.value_or(0);
        // Sums run over both attempts: 100 in and 20 out, then 130 in and 15 out, give 230, 35 and
        // a total of 265. A count the server omits adds 0.
        usage.outputTokens += completion.completionTokens.value_or(0);
        // One reply without a cost makes the total unknown, even if the other had one, because a
        // partial sum would look like the full price.
        if (completion.cost)
            cost += *completion.cost;
        else
            costKnown = false;
        const std::int64_t attemptMs = elapsedMs(attemptStarted);
        const std::string finishReason = diagnosticFinishReason(completion.finishReason);
        record(attemptFields({{"kind", "phase"},
                              {"phase", "model_call"},
                              {"status", "succeeded"},
                              {"durationMs", attemptMs},
                              {"finishReason", finishReason}}));

        auto failure = std::make_shared<OutputFailure>();
        failure->message = "no object generated";
        // With exceptions turned off, bad JSON yields a discarded value. The whole content must be
        // JSON, so an object wrapped in prose or a code fence fails too.
        auto parsed = nlohmann::json::parse(completion.content, nullptr, false);
        // A reply cut off by the token limit also fails to parse, but says nothing about schema
        // support, so "length" is excluded. JSON of the wrong shape does not cause the switch
        // either.
        if (parsed.is_discarded() && format == OutputFormat::JsonSchema &&
            request.model.transport == Transport::Local && completion.finishReason != "length") {
            // Prose under a schema: the server ignored the format. The corrective retry goes in JSON mode.
            debug(mode + ": the server ignored the schema; using JSON mode for this server and model");
            // On the first attempt this changes the format of the corrective one; on the second it
            // only helps later tasks.
            rememberJsonMode(request.model);
        }
        if (parsed.is_discarded()) {
            auto cause = std::make_shared<OutputFailure>();
            cause->type = OutputFailure::Type::JsonParse;
            cause->message = "could not parse the response";
            failure->cause = cause;
        } else {
            SchemaResult result = request.schema.validate(parsed);
            if (result.ok()) {
                // Set only on success, from the sums, so the usage returned includes a failed
                // first attempt.
                usage.totalTokens = usage.inputTokens + usage.outputTokens;
                usage.durationMs = elapsedMs(started);
                if (costKnown)
                    usage.costUsd = cost;
                record({{"kind", "terminal"},
                        {"phase", "complete"},
                        {"status", "succeeded"},
                        {"requestId", requestId},
                        {"retryOrdinal", ordinal},
                        {"durationMs", usage.durationMs},
                        {"finishReason", finishReason},
                        {"usage", usageRecord(usage)}});
                debug(mode + " complete: " + std::to_string(usage.inputTokens) + " in, " +
                      std::to_string(usage.outputTokens) + " out, " + std::to_string(usage.durationMs) +
                      " ms");
                co_return TaskOutput{std::move(*result.value), usage};
            }
            auto cause = std::make_shared<OutputFailure>();
            cause->type = OutputFailure::Type::Schema;
            cause->message = "response did not match the schema";
            cause->issues = std::move(result.issues);
            failure->cause = cause;
        }

        // Serves two purposes: the field path for the records and the wording of the correction.
        const OutputFailureClass classified = classifyOutputFailure(failure);
        nlohmann::json schemaFailed = {{"kind", "phase"},
                                       {"phase", "validate"},
                                       {"status", "schema_failed"},
                                       {"errorCategory", "schema"},
                                       {"code", "invalid_model_output"}};
        if (classified.fieldPath)
            schemaFailed["fieldPath"] = *classified.fieldPath;
        record(attemptFields(schemaFailed));

        if (ordinal == 0) {
            debug(mode + " structured output failed, retrying once");
            // Built from the request's original prompt. The faulty reply is not sent back; the
            // model sees only the correction.
            systemPrompt = request.systemPrompt + "\n\n" + correctiveInstruction(classified);
            continue;
        }

        const std::int64_t total = elapsedMs(started);
        debug(mode + " retry failed (" + std::to_string(total) + " ms)");
        nlohmann::json terminal = schemaFailed;
        // Overwrites kind and phase but keeps the schema_failed status, the category and any field
        // path. The duration is that of the whole task.
        terminal.update({{"kind", "terminal"}, {"phase", "complete"}, {"durationMs", total}});
        record(attemptFields(terminal));
        ValidationError error;
        error.kind = ValidationErrorKind::StructuredOutputFailed;
        // The operation and request ids let the error be matched to its diagnostic records; the
        // request id is that of the last attempt.
        error.diagnostic =
            OutputDiagnostic{"invalid_model_output", classified.fieldPath, operationId, requestId, 1};
        co_return error;
    }
    // Each pass returns, throws or continues, and the last counted one cannot continue for a
    // correction, so control does not get here. Running off the end of a coroutine that must
    // return a value would be undefined behaviour.
    co_return CallError{CallErrorKind::Unknown, std::nullopt, "unreachable"};
}

} // namespace lumetra::ai
