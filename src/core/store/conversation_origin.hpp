#pragma once
// The conversation origin every asynchronous flow captures when it starts and checks again before it writes
// or shows anything: the account (and its epoch), the profile and the conversation generation it started
// under. The chat store keeps them; the modules below the chat reach them through ConversationScope.
#include "core/store/profiles_store.hpp"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace lumetra::store {

struct ConversationOrigin {
    std::int64_t profileId = 0;
    LlmProfile profile;
    std::optional<std::string> accountId;
    std::int64_t accountEpoch = 0;
    std::int64_t generation = 0;
    bool operator==(const ConversationOrigin&) const = default;
};

nlohmann::json toJson(const ConversationOrigin& origin);

// The signed-in account the conversations belong to, and the origins of the turns.
class ConversationScope {
public:
    virtual ~ConversationScope() = default;
    virtual const std::optional<std::string>& accountId() const = 0;
    // Counts the account changes: an origin taken before the latest one is no longer current.
    virtual std::int64_t accountEpoch() const = 0;
    // Answers whether the account changed; a change drops every conversation.
    virtual bool setAccount(std::optional<std::string> accountId) = 0;
    // The origin of a turn starting now, or none without a profile.
    virtual std::optional<ConversationOrigin> origin(const std::optional<LlmProfile>& profile) const = 0;
    // Results may be shown while account, epoch, profile and generation are unchanged.
    virtual bool isCurrent(const ConversationOrigin& origin) const = 0;
};

} // namespace lumetra::store
