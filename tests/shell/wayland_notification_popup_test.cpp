// The popup on a Wayland session without XWayland: the card's summary as a notification.
#include "core/platform/fake/fake_platform.hpp"
#include "shell/platform/wayland/notification_popup.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>

using namespace lumetra::shell::wayland_backend;
using nlohmann::json;

// Checks how a card's JSON turns into plain notification text and how the popup posts it.
// cardSummary is tested by itself on a table of cards. A NotificationPopup is then built over a
// fake notification service and a callback that returns the current card, and what the fake
// recorded decides the result.
TEST(NotificationPopup, SummarisesEachKindOfCard) {
    struct Case {
        const char* name;
        json card;
        std::string summary;
    };
    // Each correction adds a line "original → fixed" under the corrected sentence. An empty part
    // leaves no blank line behind, and a null card or a payload that is not an object gives an
    // empty summary instead of an exception.
    const Case cases[] = {
        {"correction",
         {{"type", "correction"},
          {"payload",
           {{"corrected", "She goes to school."},
            {"errors", json::array({{{"original", "go"}, {"fixed", "goes"}},
                                    {{"original", "a"}, {"fixed", "the"}}})}}}},
         "She goes to school.\ngo \u2192 goes\na \u2192 the"},
        {"correction without mistakes",
         {{"type", "correction"}, {"payload", {{"corrected", "All good."}, {"errors", json::array()}}}},
         "All good."},
        {"look-up",
         {{"type", "lookup"},
          {"payload", {{"translation", "to run"}, {"reply", "Used for people and machines."}}}},
         "to run\nUsed for people and machines."},
        {"look-up without a translation",
         {{"type", "lookup"}, {"payload", {{"translation", ""}, {"reply", "A greeting."}}}},
         "A greeting."},
        {"no card", json(), ""},
        {"a payload of the wrong shape", {{"type", "correction"}, {"payload", "text"}}, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(cardSummary(c.card), c.summary) << c.name;
}

TEST(NotificationPopup, ShowsTheCurrentCardAsANotification) {
    lumetra::platform::fake::FakeNotifications notifications;
    json card;
    // The callback holds card by reference, so the assignment further down reaches this same
    // popup: show() has to ask for the card when it is called, not when it is built.
    NotificationPopup popup(notifications, [&card] { return card; });
    // Nothing to show yet: the show fails, as a panel's would, and nobody is notified.
    EXPECT_FALSE(lumetra::test::run(popup.show()).ok());
    EXPECT_TRUE(notifications.posted().empty());

    card = {{"type", "correction"},
            {"payload", {{"corrected", "He has two cats."}, {"errors", json::array()}}}};
    EXPECT_TRUE(lumetra::test::run(popup.show()).ok());
    // Has to stop the test, because the next lines index posted()[0]. Exactly one entry also shows
    // that the failed show left nothing behind.
    ASSERT_EQ(notifications.posted().size(), 1u);
    EXPECT_EQ(notifications.posted()[0].title, "Lumetra");
    EXPECT_EQ(notifications.posted()[0].body, "He has two cats.");
}
