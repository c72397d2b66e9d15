/*
 * Compares a learner's text with the reference word by word and finds the changes that the given
 * notes leave unexplained. wordDiff aligns the two texts and marks the words they do not share,
 * changePairs groups neighbouring marks into replacements, and findMissingFeedback looks for each
 * group in the notes. Comparison uses folded words, while the words returned keep the spelling
 * they came with.
 */
#include "core/practice/feedback_diff.hpp"

#include "core/base/text.hpp"
#include "core/practice/practice_text.hpp"
#include "core/text/unicode.hpp"

#include <algorithm>
#include <unicode/uchar.h>

namespace lumetra::practice {

using nlohmann::json;
using text::detail::fromU;
using text::detail::lower;
using text::detail::toU;

namespace {

std::string folded(std::string_view word) {
    return fromU(lower(toU(word)));
}

// Strips full stops at the end of the whole text only, then splits and folds, so the fragment
// "Went home." matches "went home".
std::vector<std::string> foldedWords(std::string_view text) {
    std::vector<std::string> out = diffWords(stripTrailingFullStops(text));
    for (auto& w : out)
        w = folded(w);
    return out;
}

std::vector<std::string> foldedAll(const std::vector<std::string>& words) {
    std::vector<std::string> out;
    out.reserve(words.size());
    for (const auto& w : words)
        out.push_back(folded(w));
    return out;
}

// Where `needle` occurs as a contiguous run inside `haystack`, or npos; an empty needle is at 0.
std::size_t runIndex(const std::vector<std::string>& haystack, const std::vector<std::string>& needle) {
    // Lets the empty side of a pure insertion or deletion match any note, so that the other side
    // decides.
    if (needle.empty())
        return 0;
    if (needle.size() > haystack.size())
        return std::string::npos;
    for (std::size_t start = 0; start + needle.size() <= haystack.size(); ++start)
        if (std::equal(needle.begin(), needle.end(), haystack.begin() + std::ptrdiff_t(start)))
            return start;
    return std::string::npos;
}

// Matches on folded copies but erases from the tokens themselves, so what is left keeps its case.
// Positions shift after an erase, hence the new search each time. An empty needle must return
// first, as it would match forever without removing anything.
std::vector<std::string> withoutOccurrences(std::vector<std::string> tokens,
                                            const std::vector<std::string>& needle) {
    if (needle.empty())
        return tokens;
    for (std::size_t at = runIndex(foldedAll(tokens), needle); at != std::string::npos;
         at = runIndex(foldedAll(tokens), needle))
        tokens.erase(tokens.begin() + std::ptrdiff_t(at),
                     tokens.begin() + std::ptrdiff_t(at + needle.size()));
    return tokens;
}

std::string withoutClosingPunctuation(const std::string& word) {
    icu::UnicodeString u = toU(word);
    int32_t end = u.length();
    // Moves back a whole code point at a time. A word made only of punctuation is returned whole,
    // so "..." and "!" do not both become empty and match.
    while (end > 0 && u_ispunct(u.char32At(end - 1)))
        end = u.getChar32Start(end - 1);
    return end == 0 ? word : fromU(u.tempSubString(0, end));
}

std::string joined(const std::vector<std::string>& words) {
    std::string out;
    for (const auto& w : words)
        out += (out.empty() ? "" : " ") + w;
    return out;
}

std::vector<std::string> highlightedRun(const std::vector<DiffToken>& tokens, std::size_t from) {
    std::vector<std::string> run;
    for (std::size_t k = from; k < tokens.size() && tokens[k].highlighted; ++k)
        run.push_back(tokens[k].text);
    return run;
}

json tokensJson(const std::vector<DiffToken>& tokens) {
    json out = json::array();
    for (const auto& t : tokens)
        out.push_back({{"text", t.text}, {"highlighted", t.highlighted}});
    return out;
}

} // namespace

std::vector<std::string> diffWords(std::string_view text) {
    static const text::detail::Pattern space(R"(\s+)");
    const icu::UnicodeString trimmed = text::detail::trimSpace(toU(text));
    std::vector<std::string> out;
    if (trimmed.isEmpty())
        return out;
    auto m = space.matcher(trimmed);
    int32_t from = 0;
    UErrorCode status = U_ZERO_ERROR;
    while (m->find()) {
        out.push_back(fromU(icu::UnicodeString(trimmed, from, m->start(status) - from)));
        from = m->end(status);
    }
    out.push_back(fromU(icu::UnicodeString(trimmed, from)));
    return out;
}

WordDiff wordDiff(std::string_view learner, std::string_view reference, bool divergenceCheck,
                  bool ignoreClosingPunctuation) {
    // a and b keep the text to show, fa and fb the forms to compare; the same index must name the
    // same word in both.
    const std::vector<std::string> a = diffWords(learner), b = diffWords(reference);
    std::vector<std::string> fa = foldedAll(a), fb = foldedAll(b);
    if (ignoreClosingPunctuation)
        for (auto* words : {&fa, &fb})
            for (auto& w : *words)
                w = withoutClosingPunctuation(w);
    // lcs[i][j]: the longest common subsequence of a's first i and b's first j tokens.
    std::vector<std::vector<int>> lcs(a.size() + 1, std::vector<int>(b.size() + 1, 0));
    for (std::size_t i = 1; i <= a.size(); ++i)
        for (std::size_t j = 1; j <= b.size(); ++j)
            lcs[i][j] =
                fa[i - 1] == fb[j - 1] ? lcs[i - 1][j - 1] + 1 : std::max(lcs[i - 1][j], lcs[i][j - 1]);
    WordDiff diff;
    // The share is measured against the longer text: 2 common words in texts of 3 and 5 words give
    // 2/5 = 0.4. Empty texts skip the test, so the divisor is never 0.
    if (divergenceCheck && !a.empty() && !b.empty() &&
        double(lcs[a.size()][b.size()]) / double(std::max(a.size(), b.size())) < kDivergenceThreshold) {
        diff.diverged = true;
        diff.userText = std::string(learner);
        diff.correctText = std::string(reference);
        return diff;
    }
    std::size_t i = a.size(), j = b.size();
    while (i > 0 || j > 0) {
        if (i > 0 && j > 0 && fa[i - 1] == fb[j - 1]) {
            diff.userTokens.push_back({a[--i], false});
            diff.correctTokens.push_back({b[--j], false});
        } else if (j > 0 && (i == 0 || lcs[i][j - 1] >= lcs[i - 1][j])) {
            diff.correctTokens.push_back({b[--j], true});
        } else {
            diff.userTokens.push_back({a[--i], true});
        }
    }
    std::reverse(diff.userTokens.begin(), diff.userTokens.end());
    std::reverse(diff.correctTokens.begin(), diff.correctTokens.end());
    return diff;
}

json toJson(const WordDiff& diff) {
    if (diff.diverged)
        return {{"kind", "diverged"}, {"userText", diff.userText}, {"correctText", diff.correctText}};
    return {{"kind", "diff"},
            {"userTokens", tokensJson(diff.userTokens)},
            {"correctTokens", tokensJson(diff.correctTokens)}};
}

std::vector<ChangePair> changePairs(const std::vector<DiffToken>& userTokens,
                                    const std::vector<DiffToken>& correctTokens) {
    std::vector<ChangePair> pairs;
    std::size_t i = 0, j = 0;
    while (i < userTokens.size() || j < correctTokens.size()) {
        const auto removed = highlightedRun(userTokens, i);
        const auto added = highlightedRun(correctTokens, j);
        if (!removed.empty() || !added.empty()) {
            pairs.push_back({joined(removed), joined(added)});
            i += removed.size();
            j += added.size();
        } else {
            if (i < userTokens.size())
                ++i;
            if (j < correctTokens.size())
                ++j;
        }
    }
    return pairs;
}

std::vector<ChangePair> findMissingFeedback(std::string_view learnerText, std::string_view reference,
                                            const json& notes) {
    // The divergence check is off because a diverged result has no tokens, and its changes would
    // then go unreported.
    const WordDiff diff =
        wordDiff(stripTrailingFullStops(learnerText), stripTrailingFullStops(reference), false);
    struct Explained {
        std::vector<std::string> original, fixed;
    };
    std::vector<Explained> explained;
    if (notes.is_array())
        for (const auto& n : notes)
            if (!trim(stringMember(n, "explanation")).empty())
                explained.push_back(
                    {foldedWords(stringMember(n, "original")), foldedWords(stringMember(n, "fixed"))});
    std::vector<ChangePair> missing;
    for (const ChangePair& pair : changePairs(diff.userTokens, diff.correctTokens)) {
        const auto pairOriginal = foldedWords(pair.original), pairFixed = foldedWords(pair.fixed);
        // One note may cover the whole change: "go to" fixed as "went to" explains the pair "go"
        // and "went".
        if (std::any_of(explained.begin(), explained.end(), [&](const Explained& n) {
                return runIndex(n.original, pairOriginal) != std::string::npos &&
                       runIndex(n.fixed, pairFixed) != std::string::npos;
            }))
            continue;
        std::vector<std::string> original = diffWords(pair.original), fixed = diffWords(pair.fixed);
        // Otherwise notes may cover parts of it. For "She go school" and "She goes to school" the
        // pair is "go" and "goes to"; a note from "go" to "goes" removes those words, and the
        // added "to" is reported as missing.
        for (const Explained& n : explained) {
            if (runIndex(foldedAll(original), n.original) == std::string::npos ||
                runIndex(foldedAll(fixed), n.fixed) == std::string::npos)
                continue;
            original = withoutOccurrences(std::move(original), n.original);
            fixed = withoutOccurrences(std::move(fixed), n.fixed);
        }
        if (!original.empty() || !fixed.empty())
            missing.push_back({joined(original), joined(fixed)});
    }
    return missing;
}

} // namespace lumetra::practice
