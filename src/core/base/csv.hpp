#pragma once
// Delimited text as RFC 4180 has it: a field with the delimiter, a quote or a line break is quoted and its
// quotes doubled; records end with CRLF. The same rules with a tab give the tab-separated form.
#include <string>
#include <string_view>
#include <vector>

namespace lumetra::csv {

using Record = std::vector<std::string>;

// One record with its CRLF.
std::string formatRecord(const Record& fields, char delimiter = ',');

// Every record of the text; a UTF-8 byte-order mark at the start is skipped, CRLF and LF both end a
// record, an unclosed quote runs to the end, and a last line ending adds no empty record.
std::vector<Record> parse(std::string_view text, char delimiter = ',');

} // namespace lumetra::csv
