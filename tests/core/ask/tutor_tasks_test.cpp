// The tutor task against the model emulator, and the candidate filter and correction capture rules.
#include "core/ask/tutor_tasks.hpp"

#include "correction_test_support.hpp"

#include <gtest/gtest.h>

using namespace lumetra;
using namespace lumetra::ask;
using ai::InputRejected;
using correction::test::emulator;
using nlohmann::json;

namespace {

// Runs the tutor task from request to outcome against a scripted model emulator, and calls the
// prompt builder, candidate filter, correction capture and text collector directly. The emulator
// tests queue replies with script, send a question through ask, then look at the outcome variant,
// the requests the emulator recorded and the captured log. Replies are used in the order they were
// queued, so a reply left over or a second request shows whether the task retried. The emulator is
// shared between tests and is therefore reset before each one, while the table tests need no model
// at all.
const store::LlmProfile kPortuguese{"pt-PT", "B1", "en"};
const std::string kSelection = "tirar uma soneca";

// The selection is echoed because the task compares it with what was asked. Passing another string
// here is how a test produces a mismatch.
json lookupReply(const std::string& selection, const json& candidates = json::array()) {
    return {{"operation", "lookup"},
            {"selection", selection},
            {"reply", "To take a short nap."},
            {"translation", "to take a nap"},
            {"variants", json::array({{{"text", "Vou tirar uma soneca depois do almoço."},
                                       {"translation", "I'll take a nap after lunch."},
                                       {"formality", "neutral"}}})},
            {"practiceCandidates", candidates}};
}

// Keys in extra are merged over the top level by update, so a key that is already present is
// replaced as a whole and a new one is added.
json tutorReply(const json& extra = json::object()) {
    json reply = {{"reply", "You can say it like this."},
                  {"variants", json::array({{{"text", "Podemos mudar a reunião para sexta?"},
                                             {"translation", "Can we move the meeting to Friday?"},
                                             {"formality", "neutral"}}})}};
    reply.update(extra);
    return reply;
}

struct TutorTaskTest : ::testing::Test {
    correction::test::CapturedLog log;
    ai::ModelClient client;
    ai::TaskRunner runner{client, log.sink()};

    // The recorded requests and queued replies outlive a test, so without the reset the request
    // counts and messagesOf(0) would pick up those of an earlier one.
    void SetUp() override {
        emulator().reset();
        // This policy does not rule out the corrective second request that the test of an
        // out-of-bounds learner correction expects.
        client.setPolicy(ai::RetryPolicy{0, 10, 60000});
    }

    // Blocks until the task has ended and returns its variant: a TutorOutput, or an error such as
    // ValidationError or InputRejected. Tests must check which alternative it holds before reading
    // an answer from it.
    ai::TaskOutcome<TutorOutput> ask(const std::string& question, ChatOperation operation,
                                     std::vector<ChatExchange> history = {}) {
        // The controller is a temporary that is gone once the context is built. The signal lives
        // on in the context, and no controller is left to abort it by hand.
        ai::TaskContext context{
            ai::ModelHandle{"test/model", emulator().openRouterBaseUrl(), "sk-test", ai::Transport::Direct},
            kPortuguese, AbortController().signal(), std::nullopt};
        // The event loop runs inside this call, so the local context and the caller's question
        // stay alive for the whole task.
        return lumetra::test::run(
            askTutor(runner, TutorRequest{question, operation, context, std::move(history)}, log.sink()));
    }
    // Counts requests from zero since the last reset. The request must have been made, so callers
    // first assert that the task succeeded.
    json messagesOf(std::size_t request) { return emulator().chatRequests()[request]["body"]["messages"]; }
};

} // namespace

// "tirar" lies inside "tirar uma soneca", so the longer candidate displaces it although it comes
// second in the reply.
TEST_F(TutorTaskTest, ALookUpSendsTheEnvelopeAndFiltersItsCandidates) {
    emulator().script(
        {{{"content",
           lookupReply(kSelection, json::array({{{"text", "tirar"}, {"meaning", "to take"}},
                                                {{"text", kSelection}, {"meaning", "to take a nap"}}}))}}});
    const auto outcome = ask(kSelection, ChatOperation::Lookup);
    ASSERT_TRUE(std::holds_alternative<TutorOutput>(outcome));
    const json& answer = std::get<TutorOutput>(outcome).answer;
    // The two echoed fields serve the check of the reply and are taken out before the answer is
    // handed on.
    EXPECT_FALSE(answer.contains("operation"));
    EXPECT_FALSE(answer.contains("selection"));
    EXPECT_EQ(answer["translation"], "to take a nap");
    EXPECT_EQ(answer["practiceCandidates"],
              json::array({{{"text", kSelection}, {"meaning", "to take a nap"}}}));

    const json messages = messagesOf(0);
    ASSERT_EQ(messages.size(), 2u);
    // The selection travels as a JSON envelope, not as bare text. The comparison is exact, so it
    // also fixes the key order: type comes first, where a plain nlohmann::json object would sort
    // selection before it.
    EXPECT_EQ(messages[1]["content"], R"({"type":"quoted_lookup_selection","selection":"tirar uma soneca"})");
    const std::string system = messages[0]["content"];
    // rfind with position 0 can match only at the very start, so 0 means that the prompt begins
    // with this sentence.
    EXPECT_EQ(system.rfind("You are a warm, concise European Portuguese language tutor.", 0), 0u) << system;
    // The level comes from kPortuguese, and ENGLISH in the next check is its "en" written out as a
    // name.
    EXPECT_NE(system.find("Consider level B1, difficulty"), std::string::npos);
    EXPECT_NE(system.find("\"reply\": \"a concise explanation in ENGLISH\""), std::string::npos);
    EXPECT_TRUE(log.has("lookup complete: 1 variants"));
}

// The second queued reply is correct. A retry would therefore succeed and make two requests, so
// the failure together with a count of one proves that there was none. The wrong selection looks
// the same on screen but differs in its bytes, which is enough to be refused.
TEST_F(TutorTaskTest, ALookUpWhoseReplyChangedTheSelectionFailsWithoutARetry) {
    emulator().script({{{"content", lookupReply("tirar uma sonecа")}}, // Cyrillic а at the end
                       {{"content", lookupReply(kSelection)}}});
    const auto outcome = ask(kSelection, ChatOperation::Lookup);
    ASSERT_TRUE(std::holds_alternative<ai::ValidationError>(outcome));
    EXPECT_EQ(std::get<ai::ValidationError>(outcome).kind, ai::ValidationErrorKind::StructuredOutputFailed);
    EXPECT_EQ(emulator().chatRequests().size(), 1u);
    EXPECT_TRUE(log.has("lookup response did not preserve selection"));
}

// The same two texts are refused as a question and accepted as a look-up, since a learner may
// select any text on a page. The refusals need no queued reply.
TEST_F(TutorTaskTest, ScreeningAllowsCodeAndDataOnlyForALookUp) {
    const std::string code = "def f():\n    return g()\n";
    const std::string data = R"({"name": "Ana", "age": 30})";
    for (const auto& text : {code, data}) {
        const auto refused = ask(text, ChatOperation::Ask);
        ASSERT_TRUE(std::holds_alternative<InputRejected>(refused)) << text;
        emulator().script({{{"content", lookupReply(text)}}});
        EXPECT_TRUE(std::holds_alternative<TutorOutput>(ask(text, ChatOperation::Lookup))) << text;
    }
    // The reason tells the two kinds of refusal apart. std::get throws when the outcome is
    // anything else, so an accepted text also fails the test here.
    EXPECT_EQ(std::get<InputRejected>(ask(code, ChatOperation::Check)).reason, "code");
    EXPECT_EQ(std::get<InputRejected>(ask(data, ChatOperation::Translate)).reason, "structured-data");
    // One character is enough; 501 is over the limit.
    emulator().script({{{"content", lookupReply("é")}}});
    EXPECT_TRUE(std::holds_alternative<TutorOutput>(ask("é", ChatOperation::Lookup)));
    // Excess length comes back as a ValidationError of kind SizeExceeded, not as the InputRejected
    // that screening gives, so callers must handle the two separately.
    const auto tooLong = ask(std::string(501, 'a'), ChatOperation::Lookup);
    ASSERT_TRUE(std::holds_alternative<ai::ValidationError>(tooLong));
    EXPECT_EQ(std::get<ai::ValidationError>(tooLong).kind, ai::ValidationErrorKind::SizeExceeded);
}

// Four exchanges go in and the oldest is dropped, so "saudade" becomes the first one sent.
TEST_F(TutorTaskTest, OnlyTheLastThreeExchangesTravelAndLookUpsAsTheirEnvelope) {
    std::vector<ChatExchange> history = {
        {"first question", ChatOperation::Ask, {{"reply", "one"}}},
        {"saudade", ChatOperation::Lookup, {{"reply", "two"}}},
        {"third question", ChatOperation::Translate, {{"reply", "three"}}},
        {"fourth question", ChatOperation::Check, {{"reply", "four"}}},
    };
    emulator().script({{{"content", tutorReply()}}});
    ASSERT_TRUE(std::holds_alternative<TutorOutput>(ask("and now?", ChatOperation::Ask, history)));
    const json messages = messagesOf(0);
    // One system message, three exchanges of two messages each and the new question: 1 + 3 * 2 + 1
    // = 8.
    ASSERT_EQ(messages.size(), 8u);
    // A past look-up is wrapped again in the envelope its own request used, while the other
    // operations repeat the question as plain text.
    EXPECT_EQ(messages[1], (json{{"role", "user"}, {"content", lookupEnvelope("saudade")}}));
    // A past answer is sent as its whole JSON object, not just the text under reply.
    EXPECT_EQ(messages[2], (json{{"role", "assistant"}, {"content", R"({"reply":"two"})"}}));
    EXPECT_EQ(messages[3]["content"], "third question");
    EXPECT_EQ(messages[5]["content"], "fourth question");
    EXPECT_EQ(messages[6]["content"], R"({"reply":"four"})");
    EXPECT_EQ(messages[7], (json{{"role", "user"}, {"content", "and now?"}}));
}

// The action line names languages by code, as in "pt-PT" and "en", while other parts of the prompt
// use names such as ENGLISH.
TEST_F(TutorTaskTest, ActionLinesEndTheSystemPromptWithCodes) {
    const std::string correctionEnd =
        "explanation in en. The ordinary reply remains useful when learnerCorrection is null.";
    struct Case {
        ChatOperation operation;
        std::string line; // the line before the learner-correction instruction, empty for none
    };
    const std::vector<Case> cases = {
        {ChatOperation::Translate,
         "This is a fixed TRANSLATE operation. Translate the learner's input into pt-PT; return a direct "
         "translation in a neutral variant and a concise explanation in en."},
        {ChatOperation::Check, "This is an explicit Check my text request for the learner's own pt-PT text. "
                               "Prioritize a clear correction and explanation."},
        {ChatOperation::Ask, ""},
    };
    for (const auto& c : cases) {
        const std::string prompt = tutorSystemPrompt(kPortuguese, c.operation);
        // The search text begins with the line break, so what precedes it ends exactly with the
        // action line. The part after the last remaining line break is then that line alone.
        const auto shape = prompt.find("\nAdd learnerCorrection: null or {status: \"definite\"");
        ASSERT_NE(shape, std::string::npos);
        const std::string before = prompt.substr(0, shape);
        // A plain question has no action line, so the last numbered rule stands directly before
        // the correction instruction.
        if (c.line.empty())
            EXPECT_EQ(before.substr(before.rfind('\n') + 1),
                      "6. Respond ONLY with the JSON object, no markdown fences or extra text.");
        else
            EXPECT_EQ(before.substr(before.rfind('\n') + 1), c.line);
        EXPECT_NE(prompt.find("Only extract an exact learner-authored pt-PT span from this message."),
                  std::string::npos);
        EXPECT_EQ(prompt.substr(prompt.size() - correctionEnd.size()), correctionEnd);
        // A placeholder left in the prompt would mean that a language code was not filled in.
        EXPECT_EQ(prompt.find("{CODE}"), std::string::npos);
    }
    // The conversation prompt opens differently from the look-up prompt, which speaks of a
    // "language tutor" and no ongoing conversation.
    const std::string prompt = tutorSystemPrompt(kPortuguese, ChatOperation::Ask);
    EXPECT_EQ(prompt.rfind("You are a warm, concise European Portuguese tutor in an ongoing conversation", 0),
              0u);
    EXPECT_NE(prompt.find("written IN ENGLISH"), std::string::npos);
}

// A bad correction spoils the whole answer, unlike bad practice candidates. The first reply is
// refused and the second, with a null correction, is accepted.
TEST_F(TutorTaskTest, AnOutOfBoundsLearnerCorrectionInvalidatesTheAnswer) {
    const json tooManyErrors = [] {
        json errors = json::array();
        // Each entry has the same four fields as the corrections that are captured further down,
        // which leaves the count of 31 as what is out of bounds.
        for (int i = 0; i < 31; ++i)
            errors.push_back(
                {{"original", "a"}, {"fixed", "b"}, {"category", "grammar"}, {"explanation", "x"}});
        return json{{"status", "definite"}, {"original", "a"}, {"corrected", "b"}, {"errors", errors}};
    }();
    emulator().script({{{"content", tutorReply({{"learnerCorrection", tooManyErrors}})}},
                       {{"content", tutorReply({{"learnerCorrection", nullptr}})}}});
    const auto outcome = ask("Eu gosta de café", ChatOperation::Check);
    ASSERT_TRUE(std::holds_alternative<TutorOutput>(outcome));
    EXPECT_EQ(emulator().chatRequests().size(), 2u); // the corrective retry
    EXPECT_EQ(std::get<TutorOutput>(outcome).answer["variants"].size(), 1u);
}

// Candidates are an extra: whatever is wrong with them, the answer stands, the list becomes empty
// and no retry is spent.
TEST_F(TutorTaskTest, LookUpCandidatesNeverFailTheAnswer) {
    json reply = lookupReply(kSelection);
    // One entry is no object and the other has a number as its text. The two replies after it lack
    // the key or hold a string in place of the list.
    reply["practiceCandidates"] = json::array({42, {{"text", 7}, {"meaning", "to take"}}});
    json missing = lookupReply(kSelection);
    missing.erase("practiceCandidates");
    json malformed = lookupReply(kSelection);
    malformed["practiceCandidates"] = "tirar";
    for (const auto& r : {reply, missing, malformed}) {
        // Resetting in each round keeps the request count at one per reply.
        emulator().reset();
        emulator().script({{{"content", r}}});
        const auto outcome = ask(kSelection, ChatOperation::Lookup);
        ASSERT_TRUE(std::holds_alternative<TutorOutput>(outcome)) << r.dump();
        // The key is present even when the reply left it out, so readers of the answer can rely on
        // a list.
        EXPECT_EQ(std::get<TutorOutput>(outcome).answer["practiceCandidates"], json::array());
        EXPECT_EQ(emulator().chatRequests().size(), 1u);
    }
}

// A candidate must occur verbatim in the selection. Where two overlap, a longer one that contains
// the other wins in either order, and otherwise the earlier one stays. At most three are kept.
TEST(PracticeCandidateFilter, Table) {
    const json nap = {{"text", "tirar uma soneca"}, {"meaning", "to take a nap"}};
    const json take = {{"text", "tirar"}, {"meaning", "to take"}};
    const json nap2 = {{"text", "soneca"}, {"meaning", "nap"}};
    // Twenty-one words when split at spaces, as "twentyone" counts as one.
    const std::string longMeaning = "one two three four five six seven eight nine ten eleven twelve thirteen "
                                    "fourteen fifteen sixteen seventeen eighteen nineteen twenty twentyone";
    struct Case {
        const char* name;
        std::string selection;
        json candidates;
        json expected;
    };
    // Holds all four candidate texts in separate places, so the fourth is dropped for the count
    // alone and not for an overlap.
    const std::string sentence = "Depois do almoço gosto de tirar uma soneca no sofá da sala";
    const json lunch = {{"text", "almoço"}, {"meaning", "lunch"}};
    const json sofa = {{"text", "sofá"}, {"meaning", "sofa"}};
    const json room = {{"text", "sala"}, {"meaning", "living room"}};
    // In the partial overlap, "tirar uma" and "uma soneca" share "uma" but neither contains the
    // other, so the first stays. In the case of 21 words, the dropped candidate covers the whole
    // selection, yet "tirar" is kept: a refused candidate claims no place.
    const std::vector<Case> cases = {
        {"the longer replaces the shorter, shorter first", kSelection, json::array({take, nap}),
         json::array({nap})},
        {"the shorter is skipped, longer first", kSelection, json::array({nap, take}), json::array({nap})},
        {"a partial overlap is skipped", kSelection,
         json::array({{{"text", "tirar uma"}, {"meaning", "to take a"}},
                      {{"text", "uma soneca"}, {"meaning", "a nap"}}}),
         json::array({{{"text", "tirar uma"}, {"meaning", "to take a"}}})},
        {"not verbatim in the selection is dropped", kSelection,
         json::array({{{"text", "Tirar"}, {"meaning", "to take"}}, nap2}), json::array({nap2})},
        {"a fourth valid candidate is never kept", sentence, json::array({lunch, nap, sofa, room}),
         json::array({lunch, nap, sofa})},
        {"a meaning of 21 words is dropped", kSelection,
         json::array({{{"text", "tirar uma soneca"}, {"meaning", longMeaning}}, take}), json::array({take})},
        {"entries that are not objects are skipped", kSelection, json::array({"soneca", 3, nap2}),
         json::array({nap2})},
        {"faces are cleaned", kSelection, json::array({{{"text", "  soneca "}, {"meaning", " nap "}}}),
         json::array({nap2})},
        {"not a list", kSelection, json("tirar"), json::array()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(filterPracticeCandidates(c.selection, c.candidates, "pt-PT", "en"), c.expected) << c.name;
}

// A capture needs a definite, well-formed correction whose original stands in the learner's own
// message, outside quotation marks and absent from the assistant texts. Look-ups and messages that
// ask for a translation give none.
TEST(LearnerCorrectionCapture, RefusalTable) {
    // Builds a correction with a single error that spans the whole text, so a case varies only the
    // part it is about.
    const auto correction = [](const std::string& original, const std::string& corrected,
                               const std::string& status = "definite",
                               const std::string& category = "grammar") {
        return json{{"status", status},
                    {"original", original},
                    {"corrected", corrected},
                    {"errors", json::array({{{"original", original},
                                             {"fixed", corrected},
                                             {"category", category},
                                             {"explanation", "The verb agrees with eu."}}})}};
    };
    const json gosta = correction("Eu gosta de café", "Eu gosto de café");
    struct Case {
        const char* name;
        std::string message;
        ChatOperation operation;
        json learnerCorrection;
        std::vector<std::string> assistant;
        bool captured;
    };
    // The cases that do capture mark the edges of the rules: "translators" is not taken for a
    // request to translate, and a quotation elsewhere in the message does no harm. With braces,
    // the original "Eu gosta" is itself free of them, so a brace anywhere in the message is enough
    // to refuse.
    const std::vector<Case> cases = {
        {"a definite mistake in the learner's own text",
         "Eu gosta de café, está certo?",
         ChatOperation::Check,
         gosta,
         {},
         true},
        {"a look-up", "Eu gosta de café", ChatOperation::Lookup, gosta, {}, false},
        {"braces", "Eu gosta de {coffee}", ChatOperation::Ask, correction("Eu gosta", "Eu gosto"), {}, false},
        {"translate, any case", "TRANSLATE: Eu gosta de café", ChatOperation::Ask, gosta, {}, false},
        {"can you please translate",
         "can you please translate Eu gosta de café",
         ChatOperation::Ask,
         gosta,
         {},
         false},
        {"что значит", "что значит Eu gosta de café", ChatOperation::Ask, gosta, {}, false},
        {"translator as a word is no request",
         "translators say Eu gosta de café",
         ChatOperation::Ask,
         gosta,
         {},
         true},
        {"uncertain",
         "Eu gosta de café",
         ChatOperation::Check,
         correction("Eu gosta de café", "Eu gosto de café", "uncertain"),
         {},
         false},
        {"null", "Eu gosta de café", ChatOperation::Check, nullptr, {}, false},
        {"invalid", "Eu gosta de café", ChatOperation::Check, json{{"status", "definite"}}, {}, false},
        {"not in the message", "Eu gosto de chá", ChatOperation::Check, gosta, {}, false},
        {"inside an assistant text",
         "Eu gosta de café",
         ChatOperation::Check,
         gosta,
         {"Try: Eu gosta de café and see"},
         false},
        {"itself a request",
         "check Eu gosta de café",
         ChatOperation::Ask,
         correction("check Eu gosta de café", "check Eu gosto de café"),
         {},
         false},
        {"inside curly quotes",
         "Como eu digo “I miss you”?",
         ChatOperation::Ask,
         correction("I miss you", "I missed you"),
         {},
         false},
        {"inside guillemets", "O que acha de «Eu gosta de café»?", ChatOperation::Ask, gosta, {}, false},
        {"a quote elsewhere does not count",
         "Eu gosta de café e ele disse «olá»",
         ChatOperation::Ask,
         gosta,
         {},
         true},
        {"punctuation that changes nothing",
         "Eu gosto de café, e chá",
         ChatOperation::Check,
         correction("Eu gosto de café, e chá", "Eu gosto de café e chá", "definite", "punctuation"),
         {},
         false},
    };
    for (const auto& c : cases) {
        const auto captured =
            captureLearnerCorrection(c.message, c.operation, c.learnerCorrection, c.assistant);
        EXPECT_EQ(captured.has_value(), c.captured) << c.name;
        // The first condition guards the dereference. The second keeps an unexpected capture,
        // already reported above, from adding more failures.
        if (captured && c.captured) {
            // The correction comes from typed text, so the result has errors but neither a
            // perceived text nor a confidence.
            EXPECT_TRUE(captured->result.perceived.empty());
            EXPECT_FALSE(captured->result.confidence);
            EXPECT_FALSE(captured->result.errors.empty());
        }
    }
}

// The order is fixed by the function, not by the JSON: reply and notes come first, then the
// learning unit, then the fields of each variant. The empty translation and the learner's question
// "q" are left out.
TEST(AssistantTexts, CollectsEveryNonEmptyText) {
    const std::vector<ChatExchange> history = {
        {"q",
         ChatOperation::Ask,
         {{"reply", "r"},
          {"translation", ""},
          {"learningUnit", {{"text", "lu"}, {"meaning", "m"}}},
          {"notes", "n"},
          {"variants",
           json::array({{{"text", "v"}, {"translation", "vt"}, {"note", "vn"}, {"perceivedAs", "vp"}}})}}}};
    EXPECT_EQ(assistantTexts(history),
              (std::vector<std::string>{"r", "n", "lu", "m", "v", "vt", "vn", "vp"}));
}
