/*
 * Turns a conversation origin into nested JSON in which every field is present: an origin without
 * an account writes accountId as an explicit null instead of leaving the key out.
 */
#include "core/store/conversation_origin.hpp"

namespace lumetra::store {

nlohmann::json toJson(const ConversationOrigin& origin) {
    return {{"profileId", origin.profileId},
            {"profile",
             {{"langCode", origin.profile.langCode},
              {"level", origin.profile.level},
              {"explanationLang", origin.profile.explanationLang}}},
            {"accountId", origin.accountId ? nlohmann::json(*origin.accountId) : nlohmann::json(nullptr)},
            {"accountEpoch", origin.accountEpoch},
            {"generation", origin.generation}};
}

} // namespace lumetra::store
