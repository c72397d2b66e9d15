// Generation against the emulator: mapping answers to sources, validation, retries, quarantine, storage.
#include "practice_test_support.hpp"

#include "core/practice/generation.hpp"
#include "core/practice/queue.hpp"

#include <gtest/gtest.h>

using namespace lumetra;
using namespace lumetra::practice;
using namespace lumetra::practice::test;

namespace {

// Adds the teaching note that validation asks of each sentence. The note names the wrong fragment
// and its correction, and its explanation is a full sentence in English, the meaning language of
// the test profile.
json noted(const std::string& correct, const std::string& incorrect, const std::string& translation,
           const std::string& original, const std::string& fixed) {
    json s = sentence(correct, incorrect, translation);
    s["teachingFeedback"] =
        json::array({{{"original", original},
                      {"fixed", fixed},
                      {"explanation", "The verb must agree with the subject of the sentence."}}});
    return s;
}

// The baseline that passes validation: whole Portuguese sentences, each with one wrong verb, a
// translation and a note naming that verb. The tests change copies of it, so a rejection can be
// traced to the one thing they altered.
json goodSentences() {
    return json::array(
        {noted("Eu moro em Lisboa com a minha família.", "Eu mora em Lisboa com a minha família.",
               "I live in Lisbon with my family.", "mora", "moro"),
         noted("Nós moramos perto da praia todos os anos.", "Nós mora perto da praia todos os anos.",
               "We live near the beach every year.", "mora", "moramos")});
}

// Without a focus the member is left out altogether, not written as null, as in a model answer
// that does not mention it.
json material(const std::string& pattern, const json& sentences,
              std::optional<std::string> focus = std::nullopt) {
    json m = {{"pattern", pattern}, {"sentences", sentences}};
    if (focus)
        m["focus"] = *focus;
    return m;
}

// Each test gets its own instance. The order of the members matters, since they are initialised in
// the order they are declared and the profile is added through the world above it.
struct GenerationTest : ::testing::Test {
    World w;
    std::int64_t profile = w.addProfile();
    store::LlmProfile llm{"pt-PT", "B1", "en"};
    ai::ModelHandle model{"test/model", emulator().openRouterBaseUrl(), "sk-test", ai::Transport::Direct};

    // Runs only the model step: prompts, retries and validation for sources given by hand. The
    // results come back to the test without being saved.
    GenerationResult generate(const std::vector<ExerciseSource>& sources) {
        return w.run(generateExerciseMaterials(w.runner, sources, model, llm, nullptr, w.sink));
    }
    // Runs the whole path against the store: choosing the sources by scope, generating, saving the
    // material and journalling the usage.
    GenerationOutcome run(GenerationScope scope, std::vector<std::int64_t> gapIds = {}) {
        return w.run(
            generateForSources(GenerationDeps{w.store, w.runner, &w.journal, w.sink},
                               GenerationRequest{profile, model, "test/model", llm, scope, gapIds, nullptr}));
    }
    // Queues one model answer. Calls add up and are used in order, so a test that expects retries
    // queues one reply for each attempt. The materials are dumped to a string because a model
    // returns its JSON as message text.
    void reply(const json& materials) {
        emulator().script(json::array({{{"content", json{{"materials", materials}}.dump()}}}));
    }
};

} // namespace

TEST_F(GenerationTest, ThePromptsNameTheLanguagesAndListThePatterns) {
    const std::string system = exerciseSystemPrompt(llm);
    // A result of 0 from this search means that the prompt starts with the given text.
    EXPECT_EQ(system.rfind("You are a European Portuguese language exercise generator.", 0), 0u);
    EXPECT_NE(system.find("natural, everyday European Portuguese at B1 level"), std::string::npos);
    // No placeholder for the target language may be left unfilled in the finished prompt.
    EXPECT_EQ(system.find('{' + std::string("TARGET}")), std::string::npos);
    const std::string user =
        exerciseUserPrompt(llm, {{"vocabulary_gap", 1, "casa → house"}, {"vocabulary_gap", 2, "mar → sea"}});
    EXPECT_EQ(user.rfind("Generate 5 practice sentences IN European Portuguese", 0), 0u);
    EXPECT_NE(user.find("Patterns:\n1. casa → house\n2. mar → sea"), std::string::npos);
}

TEST_F(GenerationTest, MaterialsMapByExactPatternAndSharedPatternsAreCopied) {
    // Sources 1 and 2 have the same pattern on purpose: an answer names its pattern, not a source
    // id, so the pattern alone cannot tell the two apart.
    const std::vector<ExerciseSource> sources = {{"vocabulary_gap", 1, "morar → to live"},
                                                 {"vocabulary_gap", 2, "morar → to live"},
                                                 {"vocabulary_gap", 3, "mar → sea"}};
    // The first answer holds one usable material, an empty one for the same pattern and one nobody
    // asked for. Both sources with that pattern get the usable material, the stray one is ignored,
    // and source 3 is left for a second call.
    emulator().script(json::array(
        {{{"content", json{{"materials", json::array({material("morar → to live", goodSentences()),
                                                      material("morar → to live", json::array()),
                                                      material("unasked", goodSentences())})}}
                          .dump()},
          {"usage", {{"prompt", 100}, {"completion", 400}}}},
         {{"content", json{{"materials", json::array({material("mar → sea", goodSentences())})}}.dump()},
          {"usage", {{"prompt", 50}, {"completion", 200}}}}}));
    const auto result = generate(sources);
    ASSERT_EQ(result.status, GenerationResult::Status::Ok);
    ASSERT_EQ(result.materials.size(), 3u);
    EXPECT_EQ(result.materials[0].sourceId, 1);
    EXPECT_EQ(result.materials[1].sourceId, 2);
    EXPECT_EQ(result.materials[2].sourceId, 3);
    // The model's answer has no such member. It is filled in from the meaning language of the
    // profile.
    EXPECT_EQ(result.materials[0].sentences[0]["teachingLanguage"], "en");
    EXPECT_TRUE(result.exhaustedSources.empty());
    // Usage is summed over both calls: 100 and 50 prompt tokens make 150.
    EXPECT_EQ(result.usage.inputTokens, 150);
    // The second call asked only for the source that was missing.
    const auto requests = emulator().chatRequests();
    ASSERT_EQ(requests.size(), 2u);
    const std::string second = requests[1]["body"]["messages"][1]["content"];
    EXPECT_NE(second.find("1. mar → sea"), std::string::npos);
    EXPECT_EQ(second.find("morar"), std::string::npos);
}

TEST_F(GenerationTest, RejectedMaterialIsRetriedThenTheSourceIsExhausted) {
    const ExerciseSource source{"vocabulary_gap", 1, "morar → to live"};
    // The two sentences differ only in case and the final full stop, so there is no mistake to
    // correct and the material is refused each time.
    const json noOp = json::array({sentence("Eu moro aqui.", "eu moro aqui", "I live here.")});
    for (int i = 0; i < 3; ++i)
        reply(json::array({material(source.pattern, noOp)}));
    const auto result = generate({source});
    // Running out of attempts is not a failed call. After three answers the status is still Ok,
    // and the source is reported in its own list so that the caller can set it aside.
    EXPECT_EQ(result.status, GenerationResult::Status::Ok);
    EXPECT_TRUE(result.materials.empty());
    ASSERT_EQ(result.exhaustedSources.size(), 1u);
    EXPECT_EQ(emulator().chatRequests().size(), 3u);
    EXPECT_TRUE(w.logged("dropped exercise material after exhausting retries"));
}

TEST_F(GenerationTest, AFailedCallDiscardsEarlierAcceptedMaterial) {
    const std::vector<ExerciseSource> sources = {{"vocabulary_gap", 1, "a → b"},
                                                 {"vocabulary_gap", 2, "c → d"}};
    // This answer covers only the first source, which forces a second call for "c → d". That call
    // fails, and the accepted material for "a → b" is given up with it.
    reply(json::array({material("a → b", goodSentences())}));
    emulator().script(json::array({{{"status", 500}, {"error", {{"code", 500}, {"message", "down"}}}}}));
    const auto result = generate(sources);
    EXPECT_EQ(result.status, GenerationResult::Status::LlmError);
    EXPECT_TRUE(result.materials.empty());
}

TEST_F(GenerationTest, ValidationRules) {
    // The plain source has no fourth member. The chat source carries the learner's original text
    // there, and a focus is checked against that text.
    const ExerciseSource plain{"vocabulary_gap", 1, "morar → to live"};
    const ExerciseSource chat{"vocabulary_gap", 2, "Chat source: Eu moro em Lisboa desde criança",
                              "Eu moro em Lisboa desde criança"};
    json blankTranslation = goodSentences();
    blankTranslation[0]["translation"] = " ";
    json noNotes = goodSentences();
    noNotes[0].erase("teachingFeedback");
    // The English text serves as both sentence and translation. It has a real mistake and a
    // matching note, so the language is what sets it apart from good material.
    json english =
        json::array({noted("I have lived in this beautiful city for many years now.",
                           "I has lived in this beautiful city for many years now.",
                           "I have lived in this beautiful city for many years now.", "has", "have")});
    struct Case {
        const char* why;
        ExerciseSource source;
        json output;
        bool accepted;
    };
    // A chat source must name a focus that occurs in its text, with case and spacing ignored:
    // "moro em  LISBOA" is found in "Eu moro em Lisboa desde criança", "vivo em Lisboa" is not.
    const std::vector<Case> cases = {
        {"good material", plain, material(plain.pattern, goodSentences()), true},
        {"a blank translation", plain, material(plain.pattern, blankTranslation), false},
        {"a sentence without notes", plain, material(plain.pattern, noNotes), false},
        {"sentences in the wrong language", plain, material(plain.pattern, english), false},
        {"a chat source without focus", chat, material(chat.pattern, goodSentences()), false},
        {"a focus not in the source text", chat, material(chat.pattern, goodSentences(), "vivo em Lisboa"),
         false},
        {"a focus found in the source text", chat, material(chat.pattern, goodSentences(), "moro em  LISBOA"),
         true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(validateMaterial(c.source, c.output, llm).has_value(), c.accepted) << c.why;
    // A focus on an ordinary pattern is kept and becomes the stored pattern.
    EXPECT_EQ(validateMaterial(plain, material(plain.pattern, goodSentences(), " morar "), llm)->focus,
              "morar");
}

TEST_F(GenerationTest, ARunStoresMaterialJournalsUsageAndQuarantinesExhaustedSources) {
    // The pattern of a gap is its query, an arrow and its translation, so the scripted "morar → to
    // live" answers this one.
    const auto kept = w.addGap(profile, "morar", "to live");
    const auto dropped = w.addGap(profile, "mar", "sea");
    // Three answers for three attempts: the first serves "morar", and the two empty ones use up
    // what is left for "mar", which then goes into quarantine.
    reply(json::array({material("morar → to live", goodSentences())}));
    reply(json::array());
    reply(json::array());
    const auto outcome = run(GenerationScope::Uncovered);
    EXPECT_EQ(outcome.saved, 1);
    EXPECT_FALSE(outcome.llmError);
    const json stored =
        w.store.db().selectOne("SELECT source_id, pattern, kind, remote_id FROM exercise_materials");
    EXPECT_EQ(stored["source_id"], kept);
    EXPECT_EQ(stored["kind"], "sentence");
    EXPECT_TRUE(stored["remote_id"].is_string());
    EXPECT_EQ(w.count("exercise_progress"), 1);
    // Three calls were made, but the run is journalled as one row.
    EXPECT_EQ(w.count("llm_requests"), 1);
    // Asks for more than six days instead of exactly seven, so the time that passes during the
    // test cannot change the result.
    const json quarantine = w.store.db().selectOne(
        "SELECT source_id, expires_at > datetime('now', '+6 days') AS week FROM exercise_source_quarantine");
    EXPECT_EQ(quarantine["source_id"], dropped);
    EXPECT_EQ(quarantine["week"], 1);

    // Covered and quarantined sources are not offered again.
    emulator().reset();
    // Nothing is scripted after the reset. One source has its material and the other is in
    // quarantine, so the run ends without a model call.
    EXPECT_EQ(run(GenerationScope::Uncovered).saved, 0);
    EXPECT_TRUE(emulator().chatRequests().empty());
}

TEST_F(GenerationTest, AChatSourceRunIgnoresTheQuarantineAndNeedsGapIds) {
    // A gap from a chat has the learner's sentence as its query and an empty translation, and the
    // flag marks where it came from.
    const auto gap = w.addGap(profile, "Eu moro em Lisboa desde criança", "", json{{"chatSource", true}});
    // This quarantine is valid for another week and would keep the gap out of an ordinary run.
    w.store.db().execute(
        "INSERT INTO exercise_source_quarantine (profile_id, source_type, source_id, expires_at) "
        "VALUES ($1, 'vocabulary_gap', $2, datetime('now', '+7 days'))",
        {profile, gap});
    // Without ids this scope selects nothing and does not fall back to all chat gaps.
    EXPECT_EQ(run(GenerationScope::ChatSources).saved, 0);
    EXPECT_TRUE(emulator().chatRequests().empty());
    reply(json::array(
        {material("Chat source: Eu moro em Lisboa desde criança", goodSentences(), "moro em Lisboa")}));
    EXPECT_EQ(run(GenerationScope::ChatSources, {gap}).saved, 1);
    // The focus replaces the long chat pattern in storage, so the exercises are about the fragment
    // and not the whole message.
    EXPECT_EQ(w.store.db().selectOne("SELECT pattern FROM exercise_materials")["pattern"], "moro em Lisboa");
}

TEST_F(GenerationTest, ThePurgeRemovesDegenerateAndNoOpMaterial) {
    const auto good = w.addSentenceMaterial(profile, goodSentences());
    const auto loop =
        w.addSentenceMaterial(profile, json::array({sentence("sim sim sim sim", "não sim sim sim", "yes")}));
    // The added third sentence differs from its correction only in case and spacing. The purge
    // takes out that sentence alone and keeps the row with its two good ones.
    json mixed = goodSentences();
    mixed.push_back(sentence("Eu moro aqui.", "eu  moro aqui.", "I live here."));
    const auto shortened = w.addSentenceMaterial(profile, mixed);
    // Stored text that cannot be parsed costs the whole row. This is the one removal the purge
    // returns: the row that was only shortened is not counted, so two of the three rows remain.
    w.store.db().execute("UPDATE exercise_materials SET sentences = 'not json' WHERE id = $1", {loop});
    EXPECT_EQ(purgeDegenerateMaterials(w.store, w.sink), 1);
    EXPECT_EQ(w.store.db().select("SELECT id FROM exercise_materials").size(), 2u);
    EXPECT_EQ(json::parse(w.store.db()
                              .selectOne("SELECT sentences FROM exercise_materials WHERE id = $1",
                                         {shortened})["sentences"]
                              .get<std::string>())
                  .size(),
              2u);
    EXPECT_FALSE(w.progressOf(good).is_null());
}

TEST_F(GenerationTest, ConcurrentQueueLoadsWithTheSameKeyShareOneGeneration) {
    // Two equal errors give two sources with one pattern, so the scripted answer lists that
    // pattern twice.
    w.addCorrectionError(profile, "vai", "vou");
    w.addCorrectionError(profile, "vai", "vou");
    const std::string pattern = "grammar: The form vai changes here.";
    // The delay keeps the generation open long enough for the other loads to meet it while it is
    // still running.
    emulator().script(
        json::array({{{"content", json{{"materials", json::array({material(pattern, goodSentences()),
                                                                  material(pattern, goodSentences())})}}
                                      .dump()},
                      {"delayMs", 300}}}));
    // All loads go through the same loader, since that is where equal requests are brought
    // together.
    QueueLoader loader(GenerationDeps{w.store, w.runner, &w.journal, w.sink});
    const QueueLoader::Request request{profile, model, "test/model", llm, 20, true, nullptr};
    // Aborted before its load is even made. The third request is otherwise a copy of the first, so
    // it has the same key and differs only in its signal.
    AbortController cancelled;
    cancelled.abort();
    QueueLoader::Request impatient = request;
    impatient.abortSignal = cancelled.signal();
    // The three loads are made before any of them is waited for, so that they can overlap during
    // the delayed answer.
    auto first = loader.loadPracticeQueue(request);
    auto second = loader.loadPracticeQueue(request);
    auto third = loader.loadPracticeQueue(impatient);
    const QueueResult a = w.run(std::move(first));
    const QueueResult b = w.run(std::move(second));
    // Only the caller that gave up sees the cancellation. The other two still get their queues, so
    // one abort must not stop the shared generation.
    EXPECT_THROW(w.run(std::move(third)), PracticeCancelled);
    EXPECT_EQ(a.kind, QueueResult::Kind::Queue);
    EXPECT_EQ(b.kind, QueueResult::Kind::Queue);
    EXPECT_EQ(a.exercises.size(), b.exercises.size());
    EXPECT_EQ(emulator().chatRequests().size(), 1u) << "one generation for all three";
    EXPECT_EQ(w.count("exercise_materials"), 2) << "both errors share the pattern and each got the material";
}

TEST_F(GenerationTest, AGenerationFailureWithNothingToPractiseIsReported) {
    w.addCorrectionError(profile, "vai", "vou");
    w.addCorrectionError(profile, "vai", "vou");
    // No material is stored for this profile, so there is nothing to show in place of the failed
    // generation. Status 429 has to reach the caller as a rate limit, not as an empty queue.
    emulator().script(json::array({{{"status", 429}, {"error", {{"code", 429}, {"message", "slow down"}}}}}));
    QueueLoader loader(GenerationDeps{w.store, w.runner, &w.journal, w.sink});
    const QueueResult result =
        w.run(loader.loadPracticeQueue({profile, model, "test/model", llm, 20, true, nullptr}));
    EXPECT_EQ(result.kind, QueueResult::Kind::LlmError);
    // Checked with an assertion that ends the test, because the next line reads through the
    // optional error.
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->kind, ai::CallErrorKind::RateLimit);
}

TEST_F(GenerationTest, MaterialsAreGeneratedByAModelOnThisComputer) {
    w.useLocalServer();
    emulator().config({{"jsonSchema", "refuse"}}); // an older server: JSON mode with the schema stated
    // Replaces the direct handle of the fixture with the one the providers now resolve. The name
    // is unchanged, and only the transport shows that calls will go to the local server.
    model = w.run(w.providers.resolveModel("test/model")).model;
    ASSERT_EQ(model.transport, ai::Transport::Local);
    reply(json::array({material("mar → sea", goodSentences())}));
    const auto result = generate({{"vocabulary_gap", 3, "mar → sea"}});
    ASSERT_EQ(result.status, GenerationResult::Status::Ok);
    ASSERT_EQ(result.materials.size(), 1u);
    const json sent = emulator().chatRequests();
    // One scripted answer but two requests: the server refuses the first because of its JSON
    // schema, and the second asks for plain JSON mode and gets the answer.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1]["route"], "local");
    EXPECT_EQ(sent[1]["body"]["response_format"], json({{"type", "json_object"}}));
}
