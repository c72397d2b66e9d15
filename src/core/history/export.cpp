/*
 * Exports saved words, flashcards or corrections from the database to a file the user picks. The
 * export.run command enters DataExport::run, which asks for the path and then starts a worker
 * thread; that thread reads the database page by page and writes through Output. Progress travels
 * back as queued calls that change state_ and publish it, and a future carries the end result. The
 * target is replaced only by the final commit, so a failed or stopped export leaves an earlier
 * file as it was.
 */
#include "core/history/export.hpp"

#include "core/base/csv.hpp"
#include "core/base/time.hpp"
#include "core/store/export_repository.hpp"

#include <QFuture>
#include <QPromise>
#include <QSaveFile>
#include <QString>
#include <qcorofuture.h>
#include <stdexcept>

namespace lumetra::history {

using nlohmann::json;

namespace {

// Progress is reported once per page, and a stop request is noticed only then, so a larger page
// also delays stopping.
constexpr int kPageSize = 500;

// Null or any other non-string value becomes an empty field instead of a type error that would end
// the export.
std::string textOf(const json& value) {
    return value.is_string() ? value.get<std::string>() : std::string();
}

// Stored times in one form: ISO 8601 UTC.
std::string isoTime(const json& stored) {
    // A time that cannot be parsed is exported as stored rather than dropped.
    const auto t = parseTime(textOf(stored));
    return t ? toIso(*t) : textOf(stored);
}

class Output {
public:
    Output(const std::string& path, const ExportProgress& progress, std::int64_t total)
        : file_(QString::fromStdString(path)), progress_(progress), total_(total) {
        // No direct write: an unwritable folder fails here instead of leaving a file in the chosen name's
        // place.
        file_.setDirectWriteFallback(false);
        if (!file_.open(QIODevice::WriteOnly))
            throw std::runtime_error(file_.errorString().toStdString());
        // Announces the total before any row is read; the callback may throw here too, which ends
        // the export.
        progress_(0, total_);
    }
    void write(const csv::Record& record, char delimiter) {
        const auto line = csv::formatRecord(record, delimiter);
        // A short write counts as a failure, so a truncated line never reaches commit().
        if (file_.write(line.data(), qint64(line.size())) != qint64(line.size()))
            throw std::runtime_error(file_.errorString().toStdString());
    }
    void rowsDone(std::int64_t rows) {
        done_ += rows;
        progress_(done_, total_);
    }
    void commit() {
        if (!file_.commit())
            throw std::runtime_error(file_.errorString().toStdString());
    }

private:
    QSaveFile file_; // discards what it wrote unless committed
    // Only a reference: the callback must outlive this object. The temporary passed in run() does,
    // as it lives until writeExport returns.
    const ExportProgress& progress_;
    std::int64_t total_, done_ = 0;
};

// Pages by id instead of by offset: each call passes the last id seen, starting from 0. The page
// function must return rows in ascending id order, all above that id, or rows are skipped or
// repeated. With ids 1 to 1200 the calls pass 0, 500, 1000 and 1200, and the last, empty page ends
// the loop.
template <class Page, class Each> void forEachPage(Page page, Output& out, Each each) {
    std::int64_t after = 0;
    for (;;) {
        const auto rows = page(after);
        if (rows.empty())
            return;
        for (const auto& row : rows)
            each(row);
        after = rows.back()["id"].template get<std::int64_t>();
        out.rowsDone(std::int64_t(rows.size()));
    }
}

void writeCards(store::Database& db, Output& out, bool flashcards) {
    const char delimiter = flashcards ? '\t' : ',';
    if (!flashcards)
        out.write({"front", "back", "profile", "source", "created_at"}, delimiter);
    // Both sources share this row layout. Flashcards get three fields, the last joining profile
    // and source, as in "English correction", and no header line; the CSV keeps them apart and
    // adds the time.
    const auto card = [&](const json& row, const std::string& source) {
        const std::string profile = textOf(row["profile"]);
        if (flashcards)
            out.write({textOf(row["front"]), textOf(row["back"]), profile + " " + source}, delimiter);
        else
            out.write(
                {textOf(row["front"]), textOf(row["back"]), profile, source, isoTime(row["created_at"])},
                delimiter);
    };
    forEachPage([&](std::int64_t after) { return store::savedWordsPage(db, after, kPageSize); }, out,
                [&](const json& row) { card(row, textOf(row["source"])); });
    // Starts again from id 0, while the progress count in Output carries on from the saved words.
    forEachPage([&](std::int64_t after) { return store::mistakeMaterialsPage(db, after, kPageSize); }, out,
                [&](const json& row) { card(row, "correction"); });
}

// Writes one line per row, and a correction may span several rows with the same id, one after
// another. The next page starts after the last id, so a page has to hold all rows of its last
// correction.
void writeCorrections(store::Database& db, Output& out) {
    out.write({"date", "profile", "original", "corrected", "category", "mistake", "fix"}, ',');
    std::int64_t after = 0;
    for (;;) {
        const auto rows = store::correctionsPage(db, after, kPageSize);
        if (rows.empty())
            return;
        std::int64_t corrections = 0;
        for (const auto& row : rows) {
            const auto id = row["id"].get<std::int64_t>();
            // Counts corrections, not lines, to match the total from correctionCount: ids 7, 7, 9
            // write three lines but add 2. The same variable is the cursor for the next page.
            if (id != after) {
                ++corrections;
                after = id;
            }
            out.write({isoTime(row["created_at"]), textOf(row["profile"]), textOf(row["original"]),
                       textOf(row["corrected"]), textOf(row["category"]), textOf(row["mistake"]),
                       textOf(row["fix"])},
                      ',');
        }
        out.rowsDone(corrections);
    }
}

} // namespace

std::optional<ExportKind> exportKindFrom(const std::string& name) {
    if (name == "words")
        return ExportKind::Words;
    if (name == "flashcards")
        return ExportKind::Flashcards;
    if (name == "corrections")
        return ExportKind::Corrections;
    return std::nullopt;
}

std::string suggestedFileName(ExportKind kind) {
    switch (kind) {
    case ExportKind::Words:
        return "lumetra-words.csv";
    case ExportKind::Flashcards:
        return "lumetra-flashcards.tsv";
    case ExportKind::Corrections:
        break;
    }
    return "lumetra-corrections.csv";
}

// Throws on any failure, and Output then goes out of scope uncommitted. The totals are counted
// before Output opens its file.
void writeExport(store::Database& db, ExportKind kind, const std::string& path,
                 const ExportProgress& progress) {
    if (kind == ExportKind::Corrections) {
        Output out(path, progress, store::correctionCount(db));
        writeCorrections(db, out);
        out.commit();
        return;
    }
    Output out(path, progress, store::savedWordCount(db) + store::mistakeMaterialCount(db));
    writeCards(db, out, kind == ExportKind::Flashcards);
    out.commit();
}

// Every key is present from the start, so a snapshot taken before the first run has the same shape
// as later ones.
DataExport::DataExport(DataExportDeps deps)
    : d_(std::move(deps)), state_{{"running", false}, {"kind", nullptr},    {"done", 0},
                                  {"total", 0},       {"outcome", nullptr}, {"file", nullptr}} {}

// The flag is set before joining so that the writer gives up at its next progress call; otherwise
// this would block until the whole export was done.
DataExport::~DataExport() {
    stopping_ = true;
    if (worker_.joinable())
        worker_.join();
}

// Merges the given keys over the current state but publishes the whole of it.
void DataExport::update(json changes) {
    state_.update(changes);
    if (d_.publish)
        d_.publish(state_);
}

// Yields "busy", "cancelled" or "saved"; a failed export is thrown with its reason after the state
// has been updated.
QCoro::Task<std::string> DataExport::run(ExportKind kind) {
    if (state_["running"].get<bool>() || !d_.files)
        co_return state_["running"].get<bool>() ? "busy" : "cancelled";
    // Only the desktop's dialog names the file: the page never does. (The title is worked out before the
    // co_await: GCC 12 mishandles a conditional inside its operand.)
    const std::string title = d_.text ? d_.text("yourData.exportTitle") : std::string("Export");
    const auto path = co_await d_.files->chooseSaveFile(title, suggestedFileName(kind));
    if (!path || path->empty())
        co_return "cancelled";
    // Checked again because another run may have started while the dialog was open.
    if (state_["running"].get<bool>())
        co_return "busy";
    // The previous run's thread has ended its work but is still joinable, and assigning over a
    // joinable std::thread terminates the program.
    if (worker_.joinable())
        worker_.join();

    // Nothing is awaited between the check above and this update, so two runs cannot both pass.
    // Only the last part of the path is published: "/tmp/words.csv" becomes "words.csv".
    update({{"running", true},
            {"kind", kind == ExportKind::Words        ? "words"
                     : kind == ExportKind::Flashcards ? "flashcards"
                                                      : "corrections"},
            {"done", 0},
            {"total", 0},
            {"outcome", nullptr},
            {"file", QString::fromStdString(*path).section('/', -1).toStdString()}});
    QPromise<std::string> promise; // the failure's reason, empty when the file was saved
    // Taken before the promise is moved into the worker, which leaves this one empty.
    QFuture<std::string> finished = promise.future();
    worker_ = std::thread(
        [this, promise = std::move(promise), kind, target = *path, databasePath = d_.databasePath]() mutable {
            promise.start();
            std::string failure;
            try {
                // Opened on the worker and local to it, so the export does not use another
                // thread's connection.
                auto db = store::Database::open(databasePath);
                writeExport(*db, kind, target, [this](std::int64_t done, std::int64_t total) {
                    // Throwing unwinds through writeExport past its commit, so the partial output
                    // is discarded.
                    if (stopping_)
                        throw std::runtime_error("the export was stopped");
                    // The state is changed on the thread of context_, not on the writer's, hence
                    // the queued call with copies of both counts.
                    QMetaObject::invokeMethod(
                        &context_,
                        [this, done, total] {
                            update({{"done", done}, {"total", total}});
                        },
                        Qt::QueuedConnection);
                });
            } catch (const std::exception& e) {
                failure = e.what();
                // An empty reason means success to the waiting coroutine, so an exception without
                // a message needs a text of its own.
                if (failure.empty())
                    failure = "export failed";
            }
            promise.addResult(failure);
            promise.finish();
        });
    // The end reaches this thread after every progress the writer posted before it.
    const std::string failure = co_await finished;
    // Published before the throw below, so listeners see the run end even when it failed.
    update({{"running", false}, {"outcome", failure.empty() ? "saved" : "failed"}});
    if (!failure.empty())
        throw std::runtime_error(failure);
    co_return "saved";
}

// Both handlers keep a reference to the exporter, which must outlive their use.
void registerExportCommands(ipc::CommandRegistry& registry, DataExport& exporter) {
    registry.add("export.run", ipc::kMainOnly, [&exporter](const ipc::Args& a) -> QCoro::Task<json> {
        const auto kind = exportKindFrom(a.get<std::string>("kind"));
        if (!kind)
            throw ipc::CommandError(
                ipc::argumentErrorText("export.run", "kind", "\"words\", \"flashcards\" or \"corrections\""));
        co_return json(co_await exporter.run(*kind));
    });
    registry.addSync("export.getState", ipc::kMainOnly,
                     [&exporter](const ipc::Args&) -> json { return exporter.snapshot(); });
}

} // namespace lumetra::history
