/*
 * Decides whether one version string is newer than another by splitting both into digit strings,
 * comparing these pairwise and using the pre-release mark only to break a tie.
 */
#include "core/app/updates/version.hpp"

#include <algorithm>
#include <string>
#include <vector>

namespace lumetra::updates {

namespace {

std::string_view withoutPrefix(std::string_view v) {
    if (!v.empty() && v.front() == 'v')
        v.remove_prefix(1);
    return v;
}

bool hasPreRelease(std::string_view v) {
    return withoutPrefix(v).find('-') != std::string_view::npos;
}

// Each part's leading digits without leading zeros, so numbers of any length compare without overflow.
std::vector<std::string> numericParts(std::string_view v) {
    v = withoutPrefix(v);
    // npos is the largest value, so min picks whichever mark comes first, or the whole string when
    // there is none.
    v = v.substr(0, std::min(v.find('-'), v.find('+')));
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = v.find('.', start);
        const std::string_view part = v.substr(start, dot == std::string_view::npos ? dot : dot - start);
        std::string digits;
        for (char c : part) {
            if (c < '0' || c > '9')
                break;
            // Zero becomes an empty string, the same as a missing part, so "1.0" and "1.0.0" have
            // equal numbers.
            if (!(digits.empty() && c == '0'))
                digits.push_back(c);
        }
        parts.push_back(digits);
        if (dot == std::string_view::npos)
            break;
        start = dot + 1;
    }
    return parts;
}

// Without leading zeros the longer string is the larger number, and equal lengths compare
// correctly as text: "10" beats "9" by length.
int compareNumbers(const std::string& a, const std::string& b) {
    if (a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

} // namespace

bool isNewerVersion(std::string_view a, std::string_view b) {
    const auto pa = numericParts(a);
    const auto pb = numericParts(b);
    const std::size_t n = std::max(pa.size(), pb.size());
    // The first differing part decides: for "v0.10.0" against "0.9.3" the second parts "10" and
    // "9" give true, and the third is not reached.
    for (std::size_t i = 0; i < n; ++i) {
        const int c =
            compareNumbers(i < pa.size() ? pa[i] : std::string(), i < pb.size() ? pb[i] : std::string());
        if (c != 0)
            return c > 0;
    }
    return hasPreRelease(b) && !hasPreRelease(a);
}

} // namespace lumetra::updates
