/*
 * Gives the practice tests a small application of their own: a real database, profiles, a model
 * client and the practice service, wired together in one World. Model calls go to the emulator, or
 * to the service a parent process names in the environment, while log lines, events and published
 * snapshots are collected for the tests to read. The constructor builds the lower layers, and the
 * service follows at the first call of practice(), so options must be set before that. The add
 * functions fill the database and return the ids that later calls ask for.
 */
#include "practice_test_support.hpp"

#include "core/base/uuid.hpp"
#include "core/store/corrections_repository.hpp"
#include "testing/llm/shared_emulator.hpp"

namespace lumetra::practice::test {

lumetra::testing::LlmEmulator& emulator() {
    return lumetra::testing::sharedEmulator();
}

// Returns the base without a path; each caller appends its own, such as "/v1" or "/api/v1". The
// environment is read again at each call, so a child process that has the variable set does not
// touch its own emulator here.
std::string modelServiceBase() {
    if (const char* base = std::getenv(kModelServiceEnv))
        return base;
    return emulator().baseUrl();
}

QCoro::Task<std::optional<std::string>> TestKeys::getApiKey() {
    auto value = key;
    co_return value;
}

// The token is derived from the user, so a request shows whose session it came from: acct-1 gives
// "token-of-acct-1". A signed-out session gives nullopt, not an empty token.
QCoro::Task<std::optional<std::string>> TestSession::accessToken() {
    std::optional<std::string> token;
    if (user)
        token = "token-of-" + *user;
    co_return token;
}

json sentence(const std::string& correct, const std::string& incorrect, const std::string& translation) {
    return {{"correct", correct}, {"incorrect", incorrect}, {"translation", translation}};
}

namespace {
// Creates a scratch folder only when no data folder is given, and hands its ownership to dir. With
// a given folder dir stays null, so the database file outlives the World and a second World can
// open it again.
std::string scratchPath(std::unique_ptr<lumetra::test::ScratchDir>& dir, const std::string& dataDir) {
    if (!dataDir.empty())
        return dataDir + "/lumetra.db";
    dir = std::make_unique<lumetra::test::ScratchDir>();
    return dir->file("lumetra.db");
}
} // namespace

// Members are built in the order the header declares them, not in the order written here. The path
// needs dir to exist already, the store needs the path, and the hooks read storage and
// interfaceLanguage, which are declared before profiles. Moving a member in the header can
// therefore break this constructor. The lambdas hold this, so a World must stay where it was
// built.
World::World(std::string dataDir)
    : path(scratchPath(dir, dataDir)), store(path),
      profiles(store, store::ProfilesStoreHooks{
                          [this](const std::string& key) -> std::optional<std::string> {
                              auto it = storage.find(key);
                              return it == storage.end() ? std::nullopt : std::optional(it->second);
                          },
                          [this](const std::string& key, const std::string& value) { storage[key] = value; },
                          [this] { return interfaceLanguage; },
                          {},
                          {},
                          {},
                          {}}),
      sink([this](ai::LogLevel level, const std::string& channel, const std::string& message) {
          log.push_back({level, channel, message});
      }),
      runner(client, sink), providers([this] { return providerSettings; }, keys, &account,
                                      [] { return modelServiceBase() + "/api/v1"; },
                                      [] { return modelServiceBase() + "/v1"; }, sink),
      credits(
          &account, [] { return modelServiceBase() + "/v1"; }, {}, sink),
      journal(store) {
    // The emulator is shared by the tests of one process, so each new World resets it. With the
    // variable set, the service belongs to the parent process and is left as it is.
    if (!std::getenv(kModelServiceEnv))
        emulator().reset();
    client.setPolicy(ai::RetryPolicy{0, 10, 60000});
    profiles.load();
}

World::~World() = default;

// The emulator and the provider settings must name the same model. The resolver gets the settings
// through a lambda, so they can be changed after the World is built.
void World::useLocalServer() {
    emulator().config({{"dialect", "local"}, {"localModels", {"llama3.2:latest"}}});
    providerSettings.provider = "local";
    providerSettings.localBaseUrl = modelServiceBase() + "/v1";
    providerSettings.localModel = "llama3.2:latest";
}

// The service is built once and then reused, with the options as they stand at the first call. Its
// dependencies point into this World through references and lambdas; service is the last member
// declared, so it is destroyed before the things it uses.
PracticeService& World::practice() {
    if (!service) {
        const auto emit = [this](const std::string& name, const json& payload) {
            events.emplace_back(name, payload);
        };
        service = std::make_unique<PracticeService>(
            SessionDeps{
                .store = store,
                .activeProfileId = [this] { return profiles.id(); },
                .llmProfile = [this] { return profiles.llmProfile(); },
                .profileExists =
                    [this](std::int64_t id) {
                        for (const auto& p : profiles.profiles())
                            if (p.id == id)
                                return true;
                        return false;
                    },
                .switchProfile = [this](std::int64_t id) { profiles.switchProfile(id); },
                .model = {.runner = runner, .providers = providers, .credits = &credits, .journal = &journal},
                // as the app wires it
                .modelId = [this] { return providers.effectiveModel("test/model"); },
                .text = [](const ai::TextRef& ref) { return ref.key; },
                .emit = emit,
                .log = sink},
            BulkAddDeps{
                .store = store,
                .activeProfileId = [this] { return profiles.id(); },
                .llmProfile = [this] { return profiles.llmProfile(); },
                .model = {.runner = runner, .providers = providers, .credits = &credits, .journal = &journal},
                .modelId = [this] { return providers.effectiveModel("test/model"); },
                .text = [](const ai::TextRef& ref) { return ref.key; },
                .emit = emit,
                .log = sink},
            [this](const json& snapshot) { published.push_back(snapshot); }, options);
    }
    return *service;
}

// The first profile becomes the active one; a later one is added without switching to it. Tests of
// profile switching use this to have a second profile that is not active yet.
std::int64_t World::addProfile(const std::string& langCode, const std::string& level) {
    const auto id = profiles.addProfile(langCode, level);
    if (!profiles.id())
        profiles.switchProfile(id);
    return id;
}

std::int64_t World::addGap(std::int64_t profileId, const std::string& query, const std::string& translation,
                           const json& context) {
    return static_cast<std::int64_t>(
        store.db()
            .execute(
                "INSERT INTO vocabulary_gaps (profile_id, query_text, query_lang, translation, target_lang, "
                "context) VALUES ($1, $2, 'pt-PT', $3, 'pt-PT', $4)",
                {profileId, query, translation, context.dump()})
            .lastInsertId);
}

// Inserts through the ingest table and then finds the stored row in exercise_materials by its
// fresh remote id, since the row is written under one name and read under another. Each call makes
// its own gap, so two materials with the same sentences still have different sources.
std::int64_t World::addSentenceMaterial(std::int64_t profileId, const json& sentences,
                                        const std::string& pattern) {
    // A saved chat phrasing: it never becomes a word card of its own.
    const auto gap =
        addGap(profileId, "gap " + newUuid().substr(0, 8), "meaning", json{{"chatSource", true}});
    const std::string remote = newUuid();
    store.db().execute(
        "INSERT INTO exercise_material_ingest (profile_id, source_type, source_id, pattern, sentences, "
        "kind, remote_id) VALUES ($1, 'vocabulary_gap', $2, $3, $4, 'sentence', $5)",
        {profileId, gap, pattern, sentences.dump(), remote});
    return store.db()
        .selectOne("SELECT id FROM exercise_materials WHERE remote_id = $1", {remote})["id"]
        .get<std::int64_t>();
}

std::int64_t World::addCorrectionError(std::int64_t profileId, const std::string& original,
                                       const std::string& fixed, const std::string& category) {
    text::CorrectionResult result;
    result.corrected = "Eu " + fixed + " aqui todos os dias.";
    result.errors = {{original, fixed, category, "The form " + original + " changes here."}};
    const auto id =
        store::saveCorrection(store, "Eu " + original + " aqui todos os dias.", result, profileId);
    return store.db()
        .selectOne("SELECT id FROM correction_errors WHERE correction_id = $1", {id})["id"]
        .get<std::int64_t>();
}

json World::progressOf(std::int64_t materialId) {
    return store.db().selectOne("SELECT id, state, easiness, interval, repetitions, next_review FROM "
                                "exercise_progress WHERE material_id = $1",
                                {materialId});
}

// The table name is joined into the statement because a bound parameter can stand for a value, not
// for a table. Pass a literal name.
std::int64_t World::count(const std::string& table) {
    return store.db().selectOne("SELECT COUNT(*) AS n FROM " + table)["n"].get<std::int64_t>();
}

// Searching backwards from position 0 can match only at the start, so this tests a prefix; the
// same words later in a message do not count.
bool World::logged(const std::string& prefix) const {
    for (const auto& e : log)
        if (e.message.rfind(prefix, 0) == 0)
            return true;
    return false;
}

// Both optional parts are present in the reply even when left out by the caller: a missing advice
// becomes an empty list, a missing deviation stays an explicit null.
json judgeReply(const std::string& verdict, const json& errors, const json& deviation, const json& advice) {
    json reply = {
        {"verdict", verdict}, {"errors", errors}, {"advice", advice.is_null() ? json::array() : advice}};
    reply["deviation"] = deviation;
    return reply;
}

json judgeError(const std::string& original, const std::string& fixed, const std::string& category,
                const std::string& explanation) {
    return {{"original", original}, {"fixed", fixed}, {"category", category}, {"explanation", explanation}};
}

} // namespace lumetra::practice::test
