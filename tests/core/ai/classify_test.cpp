/*
 * Checks the path of a failed model call: from the raw error to its kind, to the decision to retry
 * and how long to wait, and to the text shown or the instruction sent back to the model. The
 * functions get all they need as arguments, even the current time, so there is no network and no
 * waiting. Errors are built by hand, or come from parsing an answer body that arrived with status
 * 200 but reports a failure inside.
 */
#include "core/ai/classify.hpp"
#include "core/ai/model_client.hpp"
#include "core/ai/texts.hpp"

#include <gtest/gtest.h>

using namespace lumetra::ai;
using nlohmann::json;

TEST(CallFailureClassification, ByStatusAndCause) {
    struct Case {
        ModelCallError error;
        CallErrorKind kind;
        std::optional<int> status;
    };
    using C = ModelCallError::Cause;
    // The cause and the status decide together. An HTTP failure without a status never got an
    // answer and counts as network, while 400, 402 and 404 fall to Unknown but keep their number,
    // which later steps need: 402 becomes the out-of-credits text.
    const std::vector<Case> cases = {
        {ModelCallError(C::Http, "x", 429), CallErrorKind::RateLimit, 429},
        {ModelCallError(C::Http, "x", 401), CallErrorKind::AuthError, 401},
        {ModelCallError(C::Http, "x", 403), CallErrorKind::AuthError, 403},
        {ModelCallError(C::Http, "x", 500), CallErrorKind::ServerError, 500},
        {ModelCallError(C::Http, "x", 503), CallErrorKind::ServerError, 503},
        {ModelCallError(C::Http, "x", 400), CallErrorKind::Unknown, 400},
        {ModelCallError(C::Http, "x", 402), CallErrorKind::Unknown, 402},
        {ModelCallError(C::Http, "x", 404), CallErrorKind::Unknown, 404},
        {ModelCallError(C::Http, "error in body", 200), CallErrorKind::Unknown, 200},
        {ModelCallError(C::Http, "x"), CallErrorKind::Network, std::nullopt},
        {ModelCallError(C::Connection, "fetch failed (ECONNREFUSED)", std::nullopt, "ECONNREFUSED"),
         CallErrorKind::Network, std::nullopt},
        {ModelCallError(C::MissingCredential, "no API key"), CallErrorKind::AuthError, std::nullopt},
    };
    for (const auto& c : cases) {
        const CallError error = classifyCallFailure(c.error);
        EXPECT_EQ(error.kind, c.kind) << c.error.what() << " " << c.status.value_or(0);
        EXPECT_EQ(error.statusCode, c.status);
    }
    // Exceptions of other types have no cause or status, so their message is searched for known
    // network words. "bad state" contains none and stays Unknown.
    EXPECT_EQ(classifyCallFailure(std::runtime_error("getaddrinfo ENOTFOUND host")).kind,
              CallErrorKind::Network);
    EXPECT_EQ(classifyCallFailure(std::runtime_error("Network is unreachable")).kind, CallErrorKind::Network);
    EXPECT_EQ(classifyCallFailure(std::runtime_error("read ECONNRESET")).kind, CallErrorKind::Network);
    EXPECT_EQ(classifyCallFailure(std::runtime_error("bad state")).kind, CallErrorKind::Unknown);
}

TEST(CallFailureClassification, RetryableFailures) {
    using C = ModelCallError::Cause;
    // Being retryable is a separate question from the error kind. 409 can be retried, and 599
    // shows that the range covers more than the common server codes.
    for (int status : {408, 409, 429, 500, 502, 503, 599})
        EXPECT_TRUE(ModelCallError(C::Http, "x", status).retryable()) << status;
    for (int status : {200, 400, 401, 402, 403, 404, 422})
        EXPECT_FALSE(ModelCallError(C::Http, "x", status).retryable()) << status;
    for (const char* code : {"ECONNRESET", "ECONNREFUSED", "ETIMEDOUT", "EPIPE", "fetch failed"})
        EXPECT_TRUE(ModelCallError(C::Connection, "x", std::nullopt, code).retryable()) << code;
    // A host name that can't be resolved is a network error in the test above, yet it is not
    // retried, unlike a reset or refused connection.
    EXPECT_FALSE(ModelCallError(C::Connection, "x", std::nullopt, "ENOTFOUND").retryable());
    EXPECT_FALSE(ModelCallError(C::MissingCredential, "x").retryable());
}

TEST(RetryPolicy, DefaultsAndServerDelays) {
    const RetryPolicy policy;
    EXPECT_EQ(policy.maxRetries, 2);
    EXPECT_EQ(policy.initialDelayMs, 2000);
    // The wait doubles with each attempt, counted from zero: 2000 ms first, then 2000 * 2 = 4000
    // ms.
    EXPECT_EQ(retryDelayMs(policy, 0, std::nullopt), 2000);
    EXPECT_EQ(retryDelayMs(policy, 1, std::nullopt), 4000);
    // A delay named by the server replaces the computed one if it is at least 0 and below 60000
    // ms. Zero is a real answer meaning "at once" and must not be mistaken for a missing value.
    EXPECT_EQ(retryDelayMs(policy, 0, 500), 500);
    EXPECT_EQ(retryDelayMs(policy, 0, 0), 0);
    EXPECT_EQ(retryDelayMs(policy, 1, 59999), 59999);
    EXPECT_EQ(retryDelayMs(policy, 0, 60000), 2000); // too long: our own back-off
    EXPECT_EQ(retryDelayMs(policy, 0, 120000), 2000);
    // A negative delay comes from a date that has already passed, as in the header test below, and
    // is ignored in favour of the back-off.
    EXPECT_EQ(retryDelayMs(policy, 0, -5), 2000);
}

TEST(RetryPolicy, RetryAfterHeaders) {
    using namespace std::chrono;
    // A fixed time of 07:28:00, so the dates in the headers give exact differences.
    const auto now = sys_days(year(2015) / 10 / 21) + hours(7) + minutes(28);
    EXPECT_EQ(serverRetryDelayMs("1500", "9", now), 1500); // milliseconds first
    // The second header holds seconds, whole or fractional, or an HTTP date. "2" becomes 2000 ms
    // and "0.5" becomes 500 ms.
    EXPECT_EQ(serverRetryDelayMs("", "2", now), 2000);
    EXPECT_EQ(serverRetryDelayMs("", "0.5", now), 500);
    // The date lies ten seconds after the fixed time, which gives 10000. The next one lies a
    // minute before it and gives -60000; the parser reports it as it is and leaves the range check
    // to retryDelayMs.
    EXPECT_EQ(serverRetryDelayMs("", "Wed, 21 Oct 2015 07:28:10 GMT", now), 10000);
    EXPECT_EQ(serverRetryDelayMs("", "Wed, 21 Oct 2015 07:27:00 GMT", now), -60000);
    EXPECT_EQ(serverRetryDelayMs("", "soon", now), std::nullopt);
    EXPECT_EQ(serverRetryDelayMs("", "", now), std::nullopt);
    // A first header that is not a number does not end the search. The second one is still read.
    EXPECT_EQ(serverRetryDelayMs("abc", "3", now), 3000);
}

TEST(ChatCompletionParsing, ErrorsInsideSuccessfulAnswers) {
    // The failure can sit at the top level, inside a choice, or just in the finish reason. The
    // last two bodies also carry usable content, which must not be returned as a good answer.
    const std::vector<std::pair<const char*, std::string>> failures = {
        {"not json", "<html>"},
        {"top-level error", R"({"error":{"code":502,"message":"provider down"}})"},
        {"error code as text", R"({"error":{"code":"server_error","message":"x"}})"},
        {"no choices", R"({"choices":[]})"},
        {"choice error", R"({"choices":[{"error":{"code":500,"message":"x"},"message":{"content":"{}"}}]})"},
        {"finish error", R"({"choices":[{"finish_reason":"error","message":{"content":"{}"}}]})"},
    };
    for (const auto& [name, body] : failures) {
        // The parser has to throw. Reaching the line after the call means the failure was missed,
        // and the test reports it by name.
        try {
            parseChatCompletion(body);
            ADD_FAILURE() << name;
        } catch (const ModelCallError& error) {
            // The error carries the status of the HTTP answer, not the code in the body. The body
            // with code 502 is therefore Unknown and not a server error.
            EXPECT_EQ(error.statusCode(), 200) << name;
            EXPECT_EQ(classifyCallFailure(error).kind, CallErrorKind::Unknown) << name;
        }
    }
    // The content is itself JSON packed into a string. Parsing removes one level of escaping and
    // leaves the inner text for a later step.
    const auto ok = parseChatCompletion(
        R"({"id":"gen-1","choices":[{"finish_reason":"stop","message":{"content":"{\"a\":1}"}}],)"
        R"("usage":{"prompt_tokens":7,"completion_tokens":3,"cost":0.5}})");
    EXPECT_EQ(ok.content, R"({"a":1})");
    EXPECT_EQ(ok.promptTokens, 7);
    EXPECT_EQ(ok.completionTokens, 3);
    EXPECT_EQ(ok.cost, 0.5);
    // Missing content and a cost of the wrong type do not spoil the answer: the text becomes empty
    // and the cost stays unset.
    const auto noContent =
        parseChatCompletion(R"({"choices":[{"message":{"content":null}}],"usage":{"cost":"x"}})");
    EXPECT_EQ(noContent.content, "");
    EXPECT_EQ(noContent.cost, std::nullopt);
}

TEST(OutputFailureClassification, WalksCausesBreadthFirst) {
    // Builds one node of a failure tree. Links to other nodes are added afterwards through cause
    // and errors.
    auto node = [](OutputFailure::Type type, std::vector<SchemaIssue> issues = {}) {
        auto n = std::make_shared<OutputFailure>();
        n->type = type;
        n->issues = std::move(issues);
        return n;
    };
    // A path mixes field names with array positions. The positions are left out when it is
    // reported, so errors, 2, category becomes "errors.category".
    const SchemaIssue perceived{{std::string("perceived")}, "Required"};
    const SchemaIssue category{{std::string("errors"), std::size_t(2), std::string("category")}, "Required"};
    const SchemaIssue advice{{std::string("advice"), std::size_t(0), std::string("fixed")}, "Too small"};

    // The order of the issues matters. "perceived" comes first but is not a field that may be
    // reported, so the search moves on and takes the category path before it reaches advice.
    auto schema = node(OutputFailure::Type::Schema, {perceived, category, advice});
    auto root = node(OutputFailure::Type::Other);
    root->cause = schema;
    auto c = classifyOutputFailure(root);
    EXPECT_EQ(c.kind, OutputFailureKind::SchemaMismatch);
    EXPECT_EQ(c.fieldPath, "errors.category");

    // A parse error anywhere wins over a field path found earlier, and no path is reported.
    auto parse = node(OutputFailure::Type::JsonParse);
    auto wrapper = node(OutputFailure::Type::Other);
    wrapper->errors = {node(OutputFailure::Type::Other), parse};
    // The root now leads to both the schema failure, one step down, and the parse error, two steps
    // down. The walk meets the schema failure first and must still go on, because malformed JSON
    // makes a field path meaningless.
    root->errors = {wrapper};
    c = classifyOutputFailure(root);
    EXPECT_EQ(c.kind, OutputFailureKind::MalformedJson);
    EXPECT_EQ(c.fieldPath, std::nullopt);

    // Only unreportable paths: unknown.
    auto only = node(OutputFailure::Type::Other);
    // A schema failure alone is not enough for SchemaMismatch. Without a path that may be
    // reported, the result is the same as for an unknown failure.
    only->cause = node(OutputFailure::Type::Schema, {perceived});
    EXPECT_EQ(classifyOutputFailure(only).kind, OutputFailureKind::UnknownValidationFailure);

    // A chain longer than twelve nodes is not walked to its end; a cycle does not loop.
    auto head = node(OutputFailure::Type::Other);
    auto cursor = head;
    // The loop adds twelve nodes to the head, so the parse error hung on afterwards is the
    // fourteenth. It lies beyond the limit and must not influence the result.
    for (int i = 0; i < 12; ++i) {
        cursor->cause = node(OutputFailure::Type::Other);
        cursor = cursor->cause;
    }
    cursor->cause = node(OutputFailure::Type::JsonParse);
    EXPECT_EQ(classifyOutputFailure(head).kind, OutputFailureKind::UnknownValidationFailure);
    auto loop = node(OutputFailure::Type::Other);
    // The node is its own cause. A walk with neither a limit nor a memory of visited nodes would
    // never return.
    loop->cause = loop;
    EXPECT_EQ(classifyOutputFailure(loop).kind, OutputFailureKind::UnknownValidationFailure);
}

TEST(OutputFailureClassification, CorrectiveInstructions) {
    EXPECT_EQ(correctiveInstruction({OutputFailureKind::MalformedJson, std::nullopt}),
              "Return one valid JSON object matching the required response schema.");
    // The field path is added as a second sentence to the general instruction, which the unknown
    // case uses alone.
    EXPECT_EQ(
        correctiveInstruction({OutputFailureKind::SchemaMismatch, "errors.category"}),
        "Return a response that satisfies the required response schema. Check the errors.category field in "
        "particular.");
    EXPECT_EQ(correctiveInstruction({OutputFailureKind::UnknownValidationFailure, std::nullopt}),
              "Return a response that satisfies the required response schema.");
}

TEST(ErrorTexts, KeysForEveryCode) {
    EXPECT_EQ(aiErrorText(CallErrorKind::RateLimit).key, "errors.ai.rate_limit");
    EXPECT_EQ(aiErrorText(CallErrorKind::AuthError).key, "errors.ai.auth_error");
    EXPECT_EQ(aiErrorText(CallErrorKind::ServerError).key, "errors.ai.server_error");
    EXPECT_EQ(aiErrorText(CallErrorKind::Network).key, "errors.ai.network");
    EXPECT_EQ(aiErrorText(CallErrorKind::Unknown).key, "errors.ai.unknown");
    // Status 402 is looked at before the kind. The kind is Unknown here, and without that step the
    // user would get the general text instead of the one about credits.
    EXPECT_EQ(callErrorText({CallErrorKind::Unknown, 402, "x"}).key, "errors.outOfCredits");
    EXPECT_EQ(callErrorText({CallErrorKind::ServerError, 503, "x"}).key, "errors.ai.server_error");
    EXPECT_EQ(callErrorText({CallErrorKind::Network, std::nullopt, "x"}).key, "errors.ai.network");
    EXPECT_EQ(validationErrorText(ValidationErrorKind::SizeExceeded).key, "errors.validation.size_exceeded");
    EXPECT_EQ(validationErrorText(ValidationErrorKind::StructuredOutputFailed).key,
              "errors.validation.structured_output_failed");
    // The rejection code goes into the key unchanged, hyphens included, whereas the kinds above
    // are spelled with underscores.
    EXPECT_EQ(rejectionText("too-short").key, "errors.rejection.too-short");
    EXPECT_EQ(rejectionText("structured-data").key, "errors.rejection.structured-data");
    EXPECT_EQ(noApiKeyText().key, "errors.noApiKey");
    EXPECT_EQ(noSessionText().key, "errors.noSession");
    EXPECT_EQ(keyringUnavailableText().key, "errors.keyringUnavailable");
}

TEST(ErrorTexts, AuthTextsAreRecognisedInTheCurrentLanguage) {
    // The resolver holds this variable by reference, so assigning to it later switches the
    // language without building a new resolver.
    std::string language = "en";
    const TextResolver resolve = [&language](const TextRef& ref) {
        const std::map<std::string, std::string> en = {
            {"errors.noApiKey", "No API key configured. Set it in Settings."},
            {"errors.noSession", "Session expired. Sign in again in Settings."},
            {"errors.keyringUnavailable", "Secure storage is unavailable."},
            {"errors.ai.network", "No connection."}};
        const std::map<std::string, std::string> ru = {{"errors.noApiKey", "Ключ API не задан."},
                                                       {"errors.noSession", "Сессия истекла."},
                                                       {"errors.keyringUnavailable", "Хранилище недоступно."},
                                                       {"errors.ai.network", "Нет подключения."}};
        const auto& table = language == "en" ? en : ru;
        auto it = table.find(ref.key);
        // A key missing from the table resolves to itself, so the lookup always gives some text.
        return it == table.end() ? ref.key : it->second;
    };
    // The text is compared with the three auth texts as the resolver gives them now. The network
    // text is in the table too but is not one of them.
    EXPECT_TRUE(isAuthText("Session expired. Sign in again in Settings.", resolve));
    EXPECT_FALSE(isAuthText("No connection.", resolve));
    // A text from another language is not recognised, even though it is the same message. After
    // the switch below the two results are swapped.
    EXPECT_FALSE(isAuthText("Сессия истекла.", resolve));
    language = "ru";
    EXPECT_TRUE(isAuthText("Сессия истекла.", resolve));
    EXPECT_FALSE(isAuthText("Session expired. Sign in again in Settings.", resolve));
    // Without a resolver there is nothing to compare with, so the answer is false and nothing is
    // called.
    EXPECT_FALSE(isAuthText("x", nullptr));
}
