#pragma once
// What a selection owner serves, as the application hands it to the clipboard keeper: every target with the
// type and bytes of its answer. Plain C++: the keeper links Xlib only.
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumetra::clipboard_keeper {

struct KeptTarget {
    std::string target; // the atom name a client asks for (UTF8_STRING, text/html …)
    std::string type;   // the type atom of the answer
    std::string bytes;  // 8-bit items
};

// length-prefixed fields after a magic line; the keeper refuses anything else.
inline constexpr std::string_view kPayloadMagic = "lumetra-kept-targets-1\n";

inline std::string encodeTargets(const std::vector<KeptTarget>& targets) {
    std::string out(kPayloadMagic);
    const auto field = [&out](const std::string& value) {
        const uint64_t size = value.size();
        out.append(reinterpret_cast<const char*>(&size), sizeof size);
        out += value;
    };
    for (const KeptTarget& t : targets) {
        field(t.target);
        field(t.type);
        field(t.bytes);
    }
    return out;
}

inline std::optional<std::vector<KeptTarget>> decodeTargets(std::string_view in) {
    if (in.substr(0, kPayloadMagic.size()) != kPayloadMagic)
        return std::nullopt;
    in.remove_prefix(kPayloadMagic.size());
    const auto field = [&in](std::string& value) {
        uint64_t size = 0;
        if (in.size() < sizeof size)
            return false;
        std::memcpy(&size, in.data(), sizeof size);
        in.remove_prefix(sizeof size);
        if (size > in.size())
            return false;
        value.assign(in.substr(0, size));
        in.remove_prefix(size);
        return true;
    };
    std::vector<KeptTarget> targets;
    while (!in.empty()) {
        KeptTarget t;
        if (!field(t.target) || !field(t.type) || !field(t.bytes) || t.target.empty() || t.type.empty())
            return std::nullopt;
        targets.push_back(std::move(t));
    }
    return targets;
}

} // namespace lumetra::clipboard_keeper
