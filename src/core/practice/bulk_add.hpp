#pragma once
// "Add words": a pasted list becomes saved words, translated by the model in one call.
#include "core/ai/credits.hpp"
#include "core/ai/journal.hpp"
#include "core/ai/paid_call.hpp"
#include "core/ai/providers.hpp"
#include "core/ai/runner.hpp"
#include "core/ai/texts.hpp"
#include "core/store/profiles_store.hpp"
#include "core/store/store.hpp"

#include <QCoroTask>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace lumetra::practice {

inline constexpr std::size_t kBulkMaxItems = 100;
inline constexpr int kBulkTimeoutMs = 30000;

struct BulkItems {
    std::vector<std::string> items;
    bool capped = false;
};
// Lines trimmed, blanks dropped, repeats (by item key) dropped, the first 100 kept.
BulkItems parseBulkItems(const std::string& text);

struct TranslatedItem {
    std::string item, translation;
    bool operator==(const TranslatedItem&) const = default;
};
struct BatchTranslation {
    std::vector<TranslatedItem> data; // one per input item, in input order
    ai::Usage usage;
};
using BatchResult = std::variant<BatchTranslation, ai::CallError, ai::ValidationError>;

// Everything but runner is taken by value, because a coroutine keeps its by-value parameters in
// its own frame across suspensions. runner is a reference and has to outlive the task.
QCoro::Task<BatchResult> translateVocabularyBatch(ai::TaskRunner& runner, std::vector<std::string> items,
                                                  ai::ModelHandle model, store::LlmProfile profile,
                                                  AbortSignalPtr abortSignal, ai::LogSink log = {});
std::string vocabBatchSystemPrompt(const store::LlmProfile& profile);
std::string vocabBatchUserPrompt(const store::LlmProfile& profile, const std::vector<std::string>& items);

struct BulkAddDeps {
    store::Store& store;
    std::function<std::optional<std::int64_t>()> activeProfileId;
    std::function<std::optional<store::LlmProfile>()> llmProfile;
    ai::ModelAccess model;
    std::function<std::string()> modelId;
    ai::TextResolver text;
    std::function<void(const std::string& event, const nlohmann::json& payload)> emit;
    ai::LogSink log;
    std::function<void()> changed;
};

// Typing the list, waiting for the model, or showing what was saved.
enum class BulkPhase { Input, Resolving, Done };
std::string bulkPhaseName(BulkPhase phase); // input, resolving, done

// The dialog's state and its save.
class BulkAdd {
public:
    explicit BulkAdd(BulkAddDeps deps) : d_(std::move(deps)) {}

    void show();
    void hide();
    void setText(std::string text);
    void addMore();
    QCoro::Task<void> save();
    nlohmann::json snapshot() const;

private:
    QCoro::Task<void> saveRun();
    void enter(BulkPhase phase);

    BulkAddDeps d_;
    bool open_ = false;
    BulkPhase phase_ = BulkPhase::Input;
    std::string text_;
    BulkItems items_;
    std::optional<std::string> error_;
    std::optional<nlohmann::json> summary_;
};

} // namespace lumetra::practice
