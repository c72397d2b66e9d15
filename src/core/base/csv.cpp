/*
 * Writes and reads delimited records, quoting only where a field needs it. The parser is a single
 * pass over the bytes, with one flag for being inside quotes and one for a field that has begun.
 */
#include "core/base/csv.hpp"

namespace lumetra::csv {

std::string formatRecord(const Record& fields, char delimiter) {
    std::string out;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i)
            out += delimiter;
        const auto& field = fields[i];
        if (field.find_first_of(std::string{delimiter, '"', '\r', '\n'}) == std::string::npos) {
            out += field;
            continue;
        }
        out += '"';
        // Doubles inner quotes: a"b is written as "a""b".
        for (char c : field) {
            if (c == '"')
                out += '"';
            out += c;
        }
        out += '"';
    }
    out += "\r\n";
    return out;
}

std::vector<Record> parse(std::string_view text, char delimiter) {
    if (text.substr(0, 3) == "\xEF\xBB\xBF")
        text.remove_prefix(3);
    std::vector<Record> records;
    Record record;
    std::string field;
    bool quoted = false, fieldStarted = false;
    const auto endField = [&] {
        record.push_back(std::move(field));
        field.clear();
        fieldStarted = false;
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            if (c != '"')
                field += c;
            else if (i + 1 < text.size() && text[i + 1] == '"')
                field += text[++i];
            else
                quoted = false;
        } else if (c == '"' && !fieldStarted && field.empty()) {
            quoted = fieldStarted = true;
        } else if (c == delimiter) {
            endField();
        } else if (c == '\n' || (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) {
            if (c == '\r')
                ++i;
            endField();
            records.push_back(std::move(record));
            record.clear();
        } else {
            field += c;
            fieldStarted = true;
        }
    }
    // Flushes a last record without a line ending. A trailing "a," gives two fields because record
    // is not empty, and a lone "" gives one empty field because fieldStarted is set.
    if (fieldStarted || !field.empty() || !record.empty()) {
        endField();
        records.push_back(std::move(record));
    }
    return records;
}

} // namespace lumetra::csv
