#pragma once
// Exporting the learner's material to files other programs read: the saved words and drilled mistakes as
// CSV or as a flashcard program's tab-separated import, and the correction history as CSV.
#include "core/ipc/registry.hpp"
#include "core/platform/platform.hpp"
#include "core/store/database.hpp"

#include <QCoroTask>
#include <QObject>
#include <atomic>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>

namespace lumetra::history {

enum class ExportKind { Words, Flashcards, Corrections };

// "words", "flashcards", "corrections".
std::optional<ExportKind> exportKindFrom(const std::string& name);
std::string suggestedFileName(ExportKind kind);

// Rows written so far and all there are; called now and then from the writing thread.
using ExportProgress = std::function<void(std::int64_t done, std::int64_t total)>;

// Writes the whole file beside `path` and renames it over `path` only once it is complete, so a failure
// (thrown as std::runtime_error with the reason) leaves whatever was there before untouched and no part
// written. Words: front, back, profile, source, created_at; flashcards (no header): front, back and the
// tags (the profile's language code and the source: correction, look-up, ask, added); corrections: date,
// profile, original, corrected, category, mistake, fix, one row per mistake.
void writeExport(store::Database& db, ExportKind kind, const std::string& path,
                 const ExportProgress& progress);

struct DataExportDeps {
    std::string databasePath;
    platform::FileChooser* files; // null: nothing can be exported
    std::function<std::string(const std::string& key)> text;
    std::function<void(const nlohmann::json& state)> publish;
};

// One export at a time, written on a thread of its own; its state is published as it goes:
// { running, kind, done, total, outcome: null | "saved" | "failed", file (the chosen name) }.
class DataExport {
public:
    explicit DataExport(DataExportDeps deps);
    ~DataExport();
    DataExport(const DataExport&) = delete;
    DataExport& operator=(const DataExport&) = delete;

    // "saved", "cancelled" (no file chosen) or "busy"; throws the failure's reason.
    QCoro::Task<std::string> run(ExportKind kind);
    nlohmann::json snapshot() const { return state_; }

private:
    void update(nlohmann::json changes);

    DataExportDeps d_;
    nlohmann::json state_;
    std::thread worker_;
    std::atomic<bool> stopping_{false}; // set when the core goes: the writer gives up at its next page
    QObject context_;                   // progress reaches the main thread through its event queue
};

// export.run { kind } (the desktop's dialog picks the file), export.getState; main window only.
void registerExportCommands(ipc::CommandRegistry& registry, DataExport& exporter);

} // namespace lumetra::history
