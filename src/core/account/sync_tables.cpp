/*
 * Lists the synchronised tables and converts their values between the local database and the
 * cloud. The list drives the engine: its order sets the order of upload and download, and its
 * columns decide what is read, sent and written. Plain columns go through toCloud and fromCloud,
 * while foreign keys are translated by the engine from the parents named here. Times pass through
 * normaliseTime in both directions, so that they can be compared as text.
 */
#include "core/account/sync_tables.hpp"

#include <QDate>
#include <QDateTime>
#include <QRegularExpression>
#include <QTime>
#include <QTimeZone>

namespace lumetra::account {

namespace {
using K = ColumnKind;
}

// Each entry gives name, columns, foreign keys and natural key. A table must stand after all its
// parents: exercise_materials follows both correction_errors and vocabulary_gaps because its
// source_id, with the empty parent name, may point to either. A column that is not listed does not
// travel.
const std::vector<SyncTable>& syncTables() {
    // Built once on first use and kept, so references and pointers into the list stay valid.
    static const std::vector<SyncTable> tables{
        {"language_profiles",
         {{"lang_code", K::Text},
          {"level", K::Text},
          {"explanation_lang", K::Text},
          {"created_at", K::Time},
          {"updated_at", K::Time}},
         {},
         "lang_code"},
        {"corrections",
         {{"profile_id", K::Integer},
          {"original", K::Text},
          {"corrected", K::Text},
          {"perceived", K::Text},
          {"confidence", K::Real},
          {"source_app", K::Text},
          {"source_event_id", K::Text},
          {"created_at", K::Time},
          {"updated_at", K::Time}},
         {{"profile_id", "language_profiles"}},
         std::nullopt},
        {"vocabulary_gaps",
         {{"profile_id", K::Integer},
          {"query_text", K::Text},
          {"query_lang", K::Text},
          {"translation", K::Text},
          {"target_lang", K::Text},
          {"context", K::Text},
          {"selected_formality", K::Text},
          {"created_at", K::Time},
          {"updated_at", K::Time}},
         {{"profile_id", "language_profiles"}},
         std::nullopt},
        {"correction_errors",
         {{"correction_id", K::Integer},
          {"original_fragment", K::Text},
          {"fixed_fragment", K::Text},
          {"category", K::Text},
          {"explanation", K::Text},
          {"pattern_key", K::Text},
          {"updated_at", K::Time}},
         {{"correction_id", "corrections"}},
         std::nullopt},
        {"correction_suggestions",
         {{"correction_id", K::Integer},
          {"text", K::Text},
          {"selected", K::Boolean},
          {"updated_at", K::Time}},
         {{"correction_id", "corrections"}},
         std::nullopt},
        {"exercise_materials",
         {{"profile_id", K::Integer},
          {"source_type", K::Text},
          {"source_id", K::Integer},
          {"pattern", K::Text},
          {"sentences", K::Json},
          {"kind", K::Text},
          {"created_at", K::Time},
          {"updated_at", K::Time}},
         {{"profile_id", "language_profiles"}, {"source_id", ""}},
         std::nullopt},
        {"exercise_progress",
         {{"profile_id", K::Integer},
          {"material_id", K::Integer},
          {"state", K::Text},
          {"easiness", K::Real},
          {"interval", K::Integer},
          {"repetitions", K::Integer},
          {"next_review", K::Text},
          {"last_review", K::Text},
          {"updated_at", K::Time}},
         {{"profile_id", "language_profiles"}, {"material_id", "exercise_materials"}},
         "material_id"},
        {"exercise_reviews",
         {{"profile_id", K::Integer},
          {"material_id", K::Integer},
          {"exercise_type", K::Text},
          {"prompt", K::Text},
          {"user_answer", K::Text},
          {"correct_answer", K::Text},
          {"is_correct", K::Boolean},
          {"response_time_ms", K::Integer},
          {"created_at", K::Time},
          {"updated_at", K::Time}},
         {{"profile_id", "language_profiles"}, {"material_id", "exercise_materials"}},
         std::nullopt},
    };
    return tables;
}

// A null or unknown type matches neither name and gives nullopt.
std::optional<std::string> materialSourceTable(const nlohmann::json& sourceType) {
    if (sourceType == "correction_error")
        return "correction_errors";
    if (sourceType == "vocabulary_gap")
        return "vocabulary_gaps";
    return std::nullopt;
}

// Brings a time to UTC with milliseconds and a closing Z. Anything it cannot read gives an empty
// text, which sorts before every real time.
std::string normaliseTime(const nlohmann::json& value) {
    if (!value.is_string())
        return {};
    QString text = QString::fromStdString(value.get<std::string>());
    if (text.isEmpty())
        return {};
    // The form without a T is taken as UTC: "2024-05-01 10:00:00" becomes "2024-05-01T10:00:00Z".
    // A bare date has no time part, fails the pattern and gives an empty text.
    if (!text.contains('T')) {
        const qsizetype space = text.indexOf(' ');
        if (space >= 0)
            text[space] = 'T';
        text += 'Z';
    }
    static const QRegularExpression iso(QStringLiteral(
        R"(^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2})(?::(\d{2})(?:\.(\d+))?)?(Z|[+-]\d{2}(?::?\d{2})?)?$)"));
    const auto m = iso.match(text);
    if (!m.hasMatch())
        return {};
    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    // The fraction is padded or cut to three digits, not rounded: "5" becomes 500 and "123456"
    // becomes 123. Missing seconds read as 0.
    const int ms = m.captured(7).isEmpty() ? 0 : (m.captured(7) + "00").left(3).toInt();
    const QTime time(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt(), ms);
    // The pattern checks digits only; this refuses values such as month 13 or hour 25.
    if (!date.isValid() || !time.isValid())
        return {};
    int offsetSeconds = 0;
    const QString zone = m.captured(8);
    if (!zone.isEmpty() && zone != "Z") {
        // Without the colon both spellings look alike: "+05:30" and "+0530" give 5 and 30, so
        // 19800 seconds. "-03" has no minutes and gives -10800.
        const QString digits = QString(zone).remove(':');
        const int hours = digits.mid(1, 2).toInt();
        const int minutes = digits.size() > 3 ? digits.mid(3, 2).toInt() : 0;
        if (hours > 23 || minutes > 59)
            return {};
        offsetSeconds = (hours * 3600 + minutes * 60) * (zone[0] == '-' ? -1 : 1);
    }
    // The offset is subtracted because it says how far local time is ahead of UTC: 12:00+02:00 is
    // 10:00 UTC.
    const QDateTime utc = QDateTime(date, time, QTimeZone::utc()).addSecs(-offsetSeconds);
    return utc.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ")).toStdString();
}

nlohmann::json toCloud(ColumnKind kind, const nlohmann::json& local) {
    if (local.is_null())
        return nullptr;
    switch (kind) {
    case K::Boolean:
        // Numbers count as true unless they are zero; a value that is neither number nor boolean
        // becomes false.
        return local.is_number() ? local.get<double>() != 0
                                 : static_cast<bool>(local.is_boolean() && local.get<bool>());
    case K::Json:
        if (local.is_string()) {
            // Parsed with exceptions turned off, so a text that is not valid JSON travels
            // unchanged as a string instead of stopping the upload.
            auto parsed = nlohmann::json::parse(local.get<std::string>(), nullptr, false);
            return parsed.is_discarded() ? local : parsed;
        }
        return local;
    case K::Time: {
        // An empty text is no time: it travels as null rather than being refused by the backend.
        const std::string normal = normaliseTime(local);
        return normal.empty() ? nlohmann::json() : nlohmann::json(normal);
    }
    default:
        return local;
    }
}

// The reverse of toCloud: booleans become 1 or 0 and null stays null.
nlohmann::json fromCloud(ColumnKind kind, const nlohmann::json& cloud) {
    if (cloud.is_null())
        return nullptr;
    switch (kind) {
    case K::Boolean:
        return cloud.is_boolean() ? (cloud.get<bool>() ? 1 : 0)
                                  : (cloud.is_number() && cloud.get<double>() != 0 ? 1 : 0);
    case K::Json:
        // Structured values are stored as their JSON text, while a string is kept as it is, since
        // dump() would wrap it in another pair of quotes.
        return cloud.is_string() ? cloud : nlohmann::json(cloud.dump());
    case K::Time:
        // An unreadable time is stored as an empty text, which toCloud later sends as null.
        return normaliseTime(cloud);
    default:
        return cloud;
    }
}

} // namespace lumetra::account
