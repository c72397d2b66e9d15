/*
 * Checks how the chat store decides whether work begun earlier may still touch the conversation.
 * An origin records profile, account, account epoch and generation; switching profiles, clearing,
 * or changing the account raises the generation, which makes older origins stale for the thread,
 * while saving depends on profile and account alone. The tests take an origin or generation first,
 * change the store, then compare. Time comes from a clock field that the tests move by hand, so
 * the one-hour idle rule is checked to the millisecond.
 */
#include "core/ask/chat_store.hpp"

#include <gtest/gtest.h>

using namespace lumetra::ask;

namespace {

struct ChatStoreTest : ::testing::Test {
    // Milliseconds. The store reads this field through the lambda, so adding to it moves the
    // store's time at once.
    std::int64_t clock = 1'000'000;
    ChatStore store{[this] { return clock; }};
    lumetra::store::LlmProfile pt{"pt-PT", "B1", "en"};
    int changes = 0;

    // The listener is registered first, so changes may already be above zero when a test starts.
    // Tests compare it with a value they took themselves.
    void SetUp() override {
        store.onChanged([this] { ++changes; });
        store.setAccount("account-a");
        store.selectProfile(1);
    }

    // Needs a selected profile: with none, origin() is empty and must not be dereferenced.
    ConversationOrigin takeOrigin() { return *store.origin(pt); }
};

// Two variants, so an answer made from this needs two slots in saved.
nlohmann::json lookupAnswer() {
    return {{"reply", "a nap"},
            {"translation", "вздремнуть"},
            {"variants", nlohmann::json::array({{{"text", "x"}}, {{"text", "y"}}})}};
}

} // namespace

TEST_F(ChatStoreTest, SelectingProfiles) {
    const auto before = takeOrigin();
    const auto generation = store.generation();
    store.selectProfile(1); // already selected: nothing changes
    EXPECT_EQ(store.generation(), generation);
    EXPECT_TRUE(store.isCurrent(before));

    store.push(UserMessage{"hola", ChatOperation::Ask});
    store.selectProfile(2);
    // A switch raises the generation by exactly one. Coming back raises it again, which is why the
    // old origin stays stale although its profile is selected once more.
    EXPECT_EQ(store.generation(), generation + 1);
    EXPECT_FALSE(store.isCurrent(before));
    EXPECT_TRUE(store.messages().empty()) << "each profile has its own thread";

    store.selectProfile(1);
    ASSERT_EQ(store.messages().size(), 1u);
    EXPECT_EQ(std::get<UserMessage>(store.messages()[0].body).text, "hola");
    EXPECT_FALSE(store.isCurrent(before)) << "switching back does not revive an old origin";
}

// An origin needs both halves, a selected profile in the store and a language profile from the
// caller. If either is missing there is none, so no turn can be tied to it.
TEST_F(ChatStoreTest, OriginNeedsProfileAndLlmProfile) {
    EXPECT_FALSE(store.origin(std::nullopt));
    auto origin = store.origin(pt);
    ASSERT_TRUE(origin);
    EXPECT_EQ(origin->profileId, 1);
    EXPECT_EQ(origin->profile, pt);
    EXPECT_EQ(origin->accountId, "account-a");
    EXPECT_EQ(origin->accountEpoch, store.accountEpoch());
    EXPECT_EQ(origin->generation, store.generation());
    store.selectProfile(std::nullopt);
    EXPECT_FALSE(store.origin(pt));
    EXPECT_FALSE(store.isCurrent(*origin));
}

// Both profiles get a message, to show that a change of account drops the threads in the
// background as well as the visible one. The selected profile itself survives the change.
TEST_F(ChatStoreTest, AccountChanges) {
    store.push(UserMessage{"one", ChatOperation::Ask});
    store.selectProfile(2);
    store.push(UserMessage{"two", ChatOperation::Ask});
    const auto origin = takeOrigin();
    const auto epoch = store.accountEpoch();
    const auto generation = store.generation();

    EXPECT_FALSE(store.setAccount("account-a"));
    EXPECT_EQ(store.accountEpoch(), epoch);
    EXPECT_EQ(store.generation(), generation);
    EXPECT_EQ(store.messages().size(), 1u);
    EXPECT_TRUE(store.isCurrent(origin));

    EXPECT_TRUE(store.setAccount(std::nullopt)); // signing out is a change of account too
    EXPECT_EQ(store.accountEpoch(), epoch + 1);
    EXPECT_EQ(store.generation(), generation + 1);
    EXPECT_EQ(store.profileId(), 2);
    EXPECT_TRUE(store.messages().empty());
    EXPECT_FALSE(store.isCurrent(origin));
    // The list holds the profiles that still exist. Profile 2 is in it, so the refusal comes from
    // the account.
    EXPECT_FALSE(store.canSave(origin, {1, 2}));
    store.selectProfile(1);
    EXPECT_TRUE(store.messages().empty()) << "every thread was dropped";

    // Signing in again as the same account still starts a new epoch: results from before stay stale.
    EXPECT_TRUE(store.setAccount("account-a"));
    // The account id matches again, but the epoch has moved on twice since the origin was taken,
    // and that alone refuses the save.
    EXPECT_FALSE(store.canSave(origin, {1, 2}));
}

// isCurrent asks whether a result may still enter the thread, canSave whether it may still be
// stored. A cleared chat or a switch to another profile ends the first but not the second, so an
// item can be saved for a profile that is no longer selected, as long as it exists and the account
// is the same.
TEST_F(ChatStoreTest, CanSaveOutlivesGenerationButNotProfileOrAccount) {
    const auto origin = takeOrigin();
    store.clear();
    EXPECT_FALSE(store.isCurrent(origin));
    EXPECT_TRUE(store.canSave(origin, {1, 2}));
    store.selectProfile(2);
    EXPECT_TRUE(store.canSave(origin, {1, 2}));
    EXPECT_FALSE(store.canSave(origin, {2})) << "its profile was removed";
    store.setAccount("account-b");
    EXPECT_FALSE(store.canSave(origin, {1, 2}));
}

TEST_F(ChatStoreTest, IdleRuleBoundary) {
    struct Case {
        std::int64_t age;
        bool cleared;
    };
    // The limit is exclusive: at exactly one hour the thread stays, one millisecond later it goes.
    for (const auto& c : {Case{3'600'000, false}, Case{3'600'001, true}}) {
        // Removes the message that the kept case leaves behind. The generation is read after this,
        // so the clear itself isn't counted.
        store.clear();
        store.push(UserMessage{"hello", ChatOperation::Ask});
        const auto generation = store.generation();
        clock += c.age;
        store.resetIfIdle();
        EXPECT_EQ(store.messages().empty(), c.cleared) << c.age;
        EXPECT_EQ(store.generation(), generation + (c.cleared ? 1 : 0)) << c.age;
    }
}

TEST_F(ChatStoreTest, IdleRuleRunsOnDraftAndSelection) {
    store.push(UserMessage{"hello", ChatOperation::Ask});
    clock += kChatIdleResetMs + 1;
    // The idle rule runs before the draft is stored. In the other order the reset would take the
    // new text along with the old thread.
    store.setDraft("next question");
    EXPECT_TRUE(store.messages().empty());
    EXPECT_EQ(store.draft(), "next question");

    // A fresh draft counts as activity.
    store.push(UserMessage{"q", ChatOperation::Ask});
    // Two steps of exactly one hour: the push is two hours old at the end, but the draft just one,
    // so the thread stays.
    clock += kChatIdleResetMs;
    store.setDraft("typing");
    clock += kChatIdleResetMs;
    store.resetIfIdle();
    EXPECT_EQ(store.messages().size(), 1u);

    store.selectProfile(2);
    clock += kChatIdleResetMs + 1;
    // The rule is applied on the way back in, and neither the message nor the draft "typing" is
    // left.
    store.selectProfile(1);
    EXPECT_TRUE(store.messages().empty());
    EXPECT_EQ(store.draft(), "");

    // An empty thread is never "idle": its generation stays.
    const auto generation = store.generation();
    clock += 10 * kChatIdleResetMs;
    store.resetIfIdle();
    EXPECT_EQ(store.generation(), generation);
}

TEST_F(ChatStoreTest, SelectingTheSelectedProfileAgainKeepsAnIdleChat) {
    store.selectProfile(1);
    store.push(UserMessage{"hello", ChatOperation::Ask});
    const auto generation = store.generation();
    clock += kChatIdleResetMs + 1;
    // Selecting the current profile returns before the idle rule, so a refreshed profile list
    // can't wipe a chat that the user is looking at.
    store.selectProfile(1); // a profile list pushed again, e.g. after editing another profile
    EXPECT_EQ(store.messages().size(), 1u);
    EXPECT_EQ(store.generation(), generation);
    // A real switch away and back still applies the rule.
    store.selectProfile(2);
    store.selectProfile(1);
    EXPECT_TRUE(store.messages().empty());
}

TEST_F(ChatStoreTest, PruningProfiles) {
    store.push(UserMessage{"one", ChatOperation::Ask});
    store.selectProfile(2);
    store.push(UserMessage{"two", ChatOperation::Ask});
    const auto generation = store.generation();

    // The list names the profiles to keep. Ids the store has never seen, such as 3, do no harm.
    store.pruneProfiles({1, 2, 3});
    EXPECT_EQ(store.generation(), generation);
    EXPECT_EQ(store.messages().size(), 1u);

    store.pruneProfiles({2});
    EXPECT_EQ(store.profileId(), 2);
    // The store doesn't check ids against the pruned list: 1 can be selected again and simply
    // starts with an empty thread.
    store.selectProfile(1);
    EXPECT_TRUE(store.messages().empty()) << "the removed profile's thread is gone";

    store.pruneProfiles({2});
    EXPECT_EQ(store.profileId(), std::nullopt);
    // One step for selecting 1 and one for losing it. Pruning a profile in the background added
    // none, so a turn running in the selected profile isn't cancelled by it.
    EXPECT_EQ(store.generation(), generation + 2);
}

TEST_F(ChatStoreTest, HistoryListsAnswersOnly) {
    const auto origin = takeOrigin();
    store.push(UserMessage{"how do I say hi", ChatOperation::Translate});
    store.push(AssistantMessage{
        "how do I say hi", ChatOperation::Translate, origin, {{"reply", "olá"}}, {}, {}, {}});
    // A question that ended in an error gives no entry. Each entry takes its question from the
    // answer itself and not from the message before it, so a gap like this can't shift the pairs.
    store.push(UserMessage{"check this", ChatOperation::Check});
    store.push(ErrorMessage{"No connection. Check your network and try again.", false});
    store.push(
        AssistantMessage{"what is soneca", ChatOperation::Ask, origin, {{"reply", "nap"}}, {}, {}, {}});
    const auto history = store.history();
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ(history[0].question, "how do I say hi");
    EXPECT_EQ(history[0].operation, ChatOperation::Translate);
    EXPECT_EQ(history[0].answer["reply"], "olá");
    EXPECT_EQ(history[1].answer["reply"], "nap");
}

TEST_F(ChatStoreTest, PushSetsActivityAndUniqueIds) {
    clock += 5;
    const auto first = store.push(UserMessage{"a", ChatOperation::Ask});
    const auto second = store.push(UserMessage{"b", ChatOperation::Ask});
    EXPECT_NE(first, second);
    // The push came 5 ms after the start. If it didn't count as activity, the chat would be one
    // hour and 5 ms old here and would be cleared.
    clock += kChatIdleResetMs; // exactly one hour after the last push
    store.resetIfIdle();
    EXPECT_EQ(store.messages().size(), 2u);
}

TEST_F(ChatStoreTest, UpdatingAssistantMessages) {
    const auto origin = takeOrigin();
    const auto user = store.push(UserMessage{"q", ChatOperation::Ask});
    // One empty slot in saved, so that writing to saved[0] below is valid.
    const auto answer =
        store.push(AssistantMessage{"q", ChatOperation::Ask, origin, {}, {}, {std::nullopt}, {}});
    // False means there is no answer under this id, either because the message is of another kind
    // or, as after clear(), because it is gone. Callers that finish late have to expect it.
    EXPECT_FALSE(store.updateAssistant(user, [](AssistantMessage&) {}));
    EXPECT_TRUE(store.updateAssistant(answer, [](AssistantMessage& m) { m.saved[0] = 42; }));
    EXPECT_EQ(std::get<AssistantMessage>(store.messages()[1].body).saved[0], 42);
    store.clear();
    EXPECT_FALSE(store.updateAssistant(answer, [](AssistantMessage& m) { m.savedWord = 1; }));
}

TEST_F(ChatStoreTest, StartFromLookup) {
    const auto origin = takeOrigin();
    store.push(UserMessage{"earlier", ChatOperation::Ask});
    const auto generation = store.generation();

    ASSERT_TRUE(store.startFromLookup("tirar uma soneca", lookupAnswer(), origin));
    // The origin was current when the call was made and is outdated by this step. The new answer
    // still carries it unchanged, which is enough to save from, since canSave ignores the
    // generation.
    EXPECT_EQ(store.generation(), generation + 1) << "the thread was cleared, cancelling any turn";
    ASSERT_EQ(store.messages().size(), 2u);
    const auto& user = std::get<UserMessage>(store.messages()[0].body);
    EXPECT_EQ(user.text, "tirar uma soneca");
    EXPECT_EQ(user.operation, ChatOperation::Lookup);
    const auto& answer = std::get<AssistantMessage>(store.messages()[1].body);
    EXPECT_EQ(answer.question, "tirar uma soneca");
    EXPECT_EQ(answer.operation, ChatOperation::Lookup);
    EXPECT_EQ(answer.origin, origin);
    EXPECT_EQ(answer.result, lookupAnswer());
    EXPECT_EQ(answer.savedWord, std::nullopt);
    // One empty slot for each variant, ready to be filled by index.
    EXPECT_EQ(answer.saved, (std::vector<std::optional<std::int64_t>>{std::nullopt, std::nullopt}));
    EXPECT_EQ(store.history().size(), 1u);
}

TEST_F(ChatStoreTest, StartFromLookupWithStaleOriginDoesNothing) {
    const auto origin = takeOrigin();
    store.push(UserMessage{"keep me", ChatOperation::Ask});
    // Away and back: the profile is the same as in the origin, but the generation is two further.
    // The refusal has to come before the clear, or the user's own thread would be lost.
    store.selectProfile(2);
    store.selectProfile(1);
    const auto generation = store.generation();
    EXPECT_FALSE(store.startFromLookup("palavra", lookupAnswer(), origin));
    EXPECT_EQ(store.generation(), generation);
    ASSERT_EQ(store.messages().size(), 1u);
    EXPECT_EQ(std::get<UserMessage>(store.messages()[0].body).text, "keep me");
}

TEST_F(ChatStoreTest, SnapshotAndListeners) {
    const auto before = changes;
    const auto origin = takeOrigin();
    store.push(UserMessage{"q", ChatOperation::Check});
    AssistantMessage answer{"q", ChatOperation::Check, origin, {{"reply", "ok"}}, 7, {std::nullopt, 9}, {}};
    answer.correctionSave =
        CorrectionSave{"eu vai", {{"corrected", "eu vou"}}, CorrectionSaveState::Saving, "e-1"};
    store.push(std::move(answer));
    // One notification for each push; taking an origin sends none.
    EXPECT_EQ(changes, before + 2);

    const auto snapshot = store.snapshot();
    EXPECT_EQ(snapshot["profileId"], 1);
    EXPECT_EQ(snapshot["accountId"], "account-a");
    ASSERT_EQ(snapshot["messages"].size(), 2u);
    EXPECT_EQ(snapshot["messages"][0]["role"], "user");
    EXPECT_EQ(snapshot["messages"][0]["operation"], "check");
    const auto& assistant = snapshot["messages"][1];
    EXPECT_EQ(assistant["role"], "assistant");
    EXPECT_EQ(assistant["savedWord"], 7);
    // An empty slot is written as null and not left out, so positions still match the variants.
    EXPECT_EQ(assistant["saved"], nlohmann::json::parse("[null, 9]"));
    EXPECT_EQ(assistant["correctionSave"]["state"], "saving");
    EXPECT_EQ(assistant["origin"]["profile"]["langCode"], "pt-PT");
    EXPECT_EQ(assistant["origin"]["generation"], origin.generation);
}

TEST(ChatOperation, RoundTrip) {
    for (auto op :
         {ChatOperation::Ask, ChatOperation::Translate, ChatOperation::Check, ChatOperation::Lookup})
        EXPECT_EQ(parseChatOperation(toString(op)), op);
    // Names are matched exactly, including case, and an unknown or empty name gives nothing
    // instead of falling back to Ask.
    EXPECT_EQ(parseChatOperation("Ask"), std::nullopt);
    EXPECT_EQ(parseChatOperation(""), std::nullopt);
}
