/*
 * Tests how commands and events pass between the windows and the core. A command is invoked by
 * name with its arguments as JSON text, and the registry checks the name, the calling window and
 * the arguments, then answers with an envelope that holds either a value or an error. The fixture
 * registers small commands that succeed, throw at once or throw after a suspension, so both kinds
 * of handler are seen to end in the same envelope. Failures are also expected in the log, one line
 * each. The event bus is tested on its own, without the registry.
 */
#include "core/base/abort.hpp"
#include "core/base/log.hpp"
#include "core/ipc/event_bus.hpp"
#include "core/ipc/registry.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>

using namespace lumetra;
using ipc::Json;
using platform::WindowLabel;

namespace {

// An empty {} passed as args becomes a null Json, whose dump would be "null" and not an object, so
// null is sent as "{}".
Json call(ipc::CommandRegistry& registry, const std::string& name, const Json& args,
          WindowLabel caller = WindowLabel::Main) {
    return test::run(registry.invoke(caller, name, args.is_null() ? "{}" : args.dump()));
}

struct RegistryTest : ::testing::Test {
    ipc::CommandRegistry registry;
    RegistryTest() {
        // "ms" is required, while "label" may be left out and then reads "-".
        registry.addSync("echo_sleep", ipc::kMainOnly, [](const ipc::Args& a) -> Json {
            return Json{{"ms", a.get<uint64_t>("ms")},
                        {"label", a.getOptional<std::string>("label").value_or("-")}};
        });
        // A nullable argument is not an optional one: null is a valid value and gives -1, but the
        // key has to be there.
        registry.addSync("pick", ipc::kMainOnly, [](const ipc::Args& a) -> Json {
            return a.getNullable<int64_t>("activeId").value_or(-1);
        });
        registry.addSync("fails", ipc::kAllWindows,
                         [](const ipc::Args&) -> Json { throw ipc::CommandError("popup window not found"); });
        // Suspends before it throws, so the error comes up when the call that invoked it has long
        // returned. The handler reads nothing from its arguments after the suspension.
        registry.add("fails_late", ipc::kMainOnly, [](const ipc::Args&) -> QCoro::Task<Json> {
            co_await sleepFor(1);
            throw ipc::CommandError("unsynced-changes");
        });
        registry.add("async_value", {WindowLabel::Logs}, [](const ipc::Args&) -> QCoro::Task<Json> {
            co_await sleepFor(1);
            co_return "late";
        });
    }
};

} // namespace

TEST_F(RegistryTest, DecodesArgumentsByKeyAndType) {
    // Compares the whole envelope, so an extra field would fail too. Zero is the lowest value "ms"
    // accepts.
    EXPECT_EQ(call(registry, "echo_sleep", {{"ms", 0}}),
              (Json{{"ok", true}, {"value", {{"ms", 0}, {"label", "-"}}}}));
    EXPECT_EQ(call(registry, "pick", {{"activeId", nullptr}})["value"], -1);
    EXPECT_EQ(call(registry, "pick", {{"activeId", 7}})["value"], 7);
}

TEST_F(RegistryTest, BadArgumentsFailBeforeTheCommandRuns) {
    const std::string sleepError =
        "invalid args `ms` for command `echo_sleep`: expected a non-negative integer";
    // Missing, negative, fractional, text and null: all five get the same message, which names the
    // argument, the command and the expected type.
    for (const Json& args :
         {Json::object(), Json{{"ms", -1}}, Json{{"ms", 1.5}}, Json{{"ms", "5"}}, Json{{"ms", nullptr}}})
        EXPECT_EQ(call(registry, "echo_sleep", args), (Json{{"ok", false}, {"error", sleepError}}))
            << args.dump();
    // A required key that may be null must still be present.
    EXPECT_EQ(call(registry, "pick", Json::object())["error"],
              "invalid args `activeId` for command `pick`: expected an integer");
    // The arguments have to be a JSON object; an array is well-formed JSON but has no keys to
    // read.
    EXPECT_EQ(test::run(registry.invoke(WindowLabel::Main, "echo_sleep", "[1]"))["ok"], false);
}

TEST_F(RegistryTest, UnknownCommandsFailedCommandsAndPermissions) {
    EXPECT_EQ(call(registry, "nope", {})["error"], "command nope not found");
    // This command is open to every window, so the popup gets as far as the handler and receives
    // the text it threw.
    EXPECT_EQ(call(registry, "fails", {}, WindowLabel::Popup)["error"], "popup window not found");
    EXPECT_EQ(call(registry, "echo_sleep", {{"ms", 1}}, WindowLabel::Logs)["error"],
              "command echo_sleep is not allowed in the logs window");
    // Permission goes by the list alone: the main window is refused a command that lists just the
    // logs window.
    EXPECT_EQ(call(registry, "async_value", {}, WindowLabel::Main)["ok"], false);
    EXPECT_EQ(call(registry, "async_value", {}, WindowLabel::Logs)["value"], "late");
}

TEST_F(RegistryTest, LogsEachFailureItAnswersWithAnError) {
    std::vector<std::string> logged;
    // Keeps warnings only, so messages of other levels do not disturb the exact comparison below.
    setLogSink([&](LogLevel level, std::string_view, std::string_view message) {
        if (level == LogLevel::Warn)
            logged.emplace_back(message);
    });
    call(registry, "nope", {});
    call(registry, "fails", {}, WindowLabel::Popup);
    call(registry, "echo_sleep", {{"ms", 1}}, WindowLabel::Logs);
    // Thrown after the command suspended, its name's text long gone (as a page's is): still an error
    // envelope, and logged under that name.
    auto late = registry.invoke(WindowLabel::Main, std::string("fails_late"), std::string("{}"));
    EXPECT_EQ(test::run(std::move(late)), (Json{{"ok", false}, {"error", "unsynced-changes"}}));
    call(registry, "echo_sleep", {{"ms", 1}}); // succeeds: nothing logged
    // The sink writes into a local vector, so it has to be removed before the test ends.
    setLogSink(nullptr);
    EXPECT_EQ(logged,
              (std::vector<std::string>{
                  "[ipc] command nope failed: command nope not found",
                  "[ipc] command fails failed: popup window not found",
                  "[ipc] command echo_sleep failed: command echo_sleep is not allowed in the logs window",
                  "[ipc] command fails_late failed: unsynced-changes",
              }));
}

TEST(EventBus, DeliversToSinksAndListenersAndChecksSenders) {
    ipc::EventBus bus;
    std::vector<std::string> seen;
    // A sink hears every event and gets its name, while a listener hears just the event it asked
    // for and gets the payload alone.
    const int sink = bus.addSink(
        [&](const std::string& name, const Json& p) { seen.push_back("sink:" + name + p.dump()); });
    const int listener = bus.listen("navigate", [&](const Json& p) { seen.push_back("core:" + p.dump()); });
    bus.emit("navigate", "practice");
    // An event sent without a payload arrives as null, hence "sink:othernull".
    bus.emit("other");
    bus.unlisten(listener);
    bus.removeSink(sink);
    // Both are gone by now, so this one must leave no entry.
    bus.emit("navigate", "ask");
    // No event loop runs in this test, so emit has to deliver before it returns, and to the sink
    // before the listener.
    EXPECT_EQ(seen,
              (std::vector<std::string>{"sink:navigate\"practice\"", "core:\"practice\"", "sink:othernull"}));

    // What a window may send depends on both window and event: the popup may not even announce its
    // own hiding, while the main window may send ask-result.
    EXPECT_FALSE(ipc::EventBus::mayEmitFrom(WindowLabel::Popup, "popup-hidden"));
    EXPECT_FALSE(ipc::EventBus::mayEmitFrom(WindowLabel::Popup, "navigate"));
    EXPECT_FALSE(ipc::EventBus::mayEmitFrom(WindowLabel::Logs, "popup-hidden"));
    EXPECT_TRUE(ipc::EventBus::mayEmitFrom(WindowLabel::Main, "ask-result"));
}
