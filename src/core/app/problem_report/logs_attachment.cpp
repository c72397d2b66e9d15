/*
 * Turns raw log text into the part a report may carry. The text is first cut to the byte budget
 * from its end, then each line is searched for the diagnostic marker, the JSON after it is parsed
 * and sanitized, and the record is formatted afresh. The newest results that fit the budget are
 * joined in their original order. omitted is set along the way when a non-blank line is rejected
 * or a record does not fit.
 */
#include "core/app/problem_report/logs_attachment.hpp"

#include "core/ai/diagnostics.hpp"
#include "core/base/text.hpp"

#include <string_view>
#include <vector>

namespace lumetra::report {

namespace {

bool isContinuationByte(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// The text decoded from the last budget bytes: a character cut at the front decodes as U+FFFD.
std::string tailBytes(const std::string& text) {
    // Needs at least kLogsBudgetBytes of text, or the subtraction wraps and substr throws;
    // buildLogsAttachment() checks the size before each cut.
    std::string tail = text.substr(text.size() - kLogsBudgetBytes);
    std::size_t cut = 0;
    while (cut < tail.size() && isContinuationByte(tail[cut]))
        ++cut;
    std::string replaced;
    // Each stray byte grows to the three bytes of U+FFFD: with two of them the tail is 131072 - 2
    // + 6 = 131076 bytes, again over the budget.
    for (std::size_t i = 0; i < cut; ++i)
        replaced += "\xEF\xBF\xBD";
    return replaced + tail.substr(cut);
}

// The tail that starts after the first line break in it; without one, the whole tail (or nothing).
std::string cutAtLineBreak(const std::string& text, bool emptyWithoutBreak) {
    const std::string tail = tailBytes(text);
    const std::size_t lf = tail.find('\n');
    if (lf == std::string::npos)
        return emptyWithoutBreak ? std::string() : tail;
    return tail.substr(lf + 1);
}

std::vector<std::string_view> splitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (true) {
        const std::size_t lf = text.find('\n', start);
        std::string_view line = text.substr(start, lf == std::string_view::npos ? lf : lf - start);
        if (lf != std::string_view::npos && !line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        lines.push_back(line);
        if (lf == std::string_view::npos)
            return lines;
        start = lf + 1;
    }
}

} // namespace

LogsAttachment buildLogsAttachment(const std::optional<std::string>& logText) {
    LogsAttachment out;
    if (!logText) {
        out.omitted = true;
        return out;
    }
    std::string text = *logText;
    if (text.size() > kLogsBudgetBytes)
        text = cutAtLineBreak(text, false);
    if (text.size() > kLogsBudgetBytes) {
        // Reached when the first cut found no line break and replacement characters pushed the
        // tail over the budget; this second cut then leaves nothing.
        out.omitted = true;
        text = cutAtLineBreak(text, true);
    }

    const std::string magic = std::string(ai::kDiagnosticMagic) + " ";
    std::vector<std::string> accepted;
    for (std::string_view line : splitLines(text)) {
        const std::size_t at = line.find(magic);
        if (at == std::string_view::npos) {
            if (!trim(line).empty())
                out.omitted = true;
            continue;
        }
        // With exceptions turned off, bad JSON comes back as a discarded value and costs just this
        // line.
        const auto parsed = nlohmann::json::parse(line.substr(at + magic.size()), nullptr, false);
        const auto record = parsed.is_discarded() ? std::nullopt : ai::sanitizeDiagnosticEvent(parsed);
        if (!record) {
            out.omitted = true;
            continue;
        }
        accepted.push_back(ai::formatDiagnosticLine(*record));
    }

    // Newest first, while the joined lines stay within the budget.
    std::size_t total = 0;
    std::size_t first = accepted.size();
    while (first > 0) {
        // The extra 1 pays for the joining line break: a newest line of 31071 bytes and an older
        // one of 100000 make exactly 131072 and both fit.
        const std::size_t cost = accepted[first - 1].size() + (first == accepted.size() ? 0 : 1);
        if (total + cost > kLogsBudgetBytes) {
            out.omitted = true;
            break;
        }
        total += cost;
        --first;
    }
    if (first > 0)
        out.omitted = true;
    // Either no line was accepted or the newest one alone exceeds the budget; logs stays unset.
    if (first == accepted.size()) {
        out.omitted = true;
        return out;
    }
    std::string joined;
    for (std::size_t i = first; i < accepted.size(); ++i) {
        if (i > first)
            joined += '\n';
        joined += accepted[i];
    }
    out.logs = std::move(joined);
    return out;
}

} // namespace lumetra::report
