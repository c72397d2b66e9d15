#include "core/base/abort.hpp"
#include "core/base/detach.hpp"
#include "core/base/log.hpp"
#include "core/base/text.hpp"
#include "core/base/time.hpp"
#include "core/base/uuid.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>
#include <stdexcept>
#include <vector>

using namespace lumetra;

TEST(Text, CountsUtf16UnitsAndCodePoints) {
    EXPECT_EQ(utf16Length("abc"), 3u);
    EXPECT_EQ(utf16Length("привет"), 6u);
    EXPECT_EQ(utf16Length("😀"), 2u); // a surrogate pair
    EXPECT_EQ(codePointCount("😀a"), 2u);
    EXPECT_FALSE(isValidUtf8("\xff\xfe"));
    EXPECT_EQ(trim("  a b \n"), "a b");
}

TEST(Text, ChangesTheCaseOfAsciiLettersOnlyAndTakesTheBaseOfATag) {
    // Bytes of other letters are kept as they are, so UTF-8 stays valid.
    EXPECT_EQ(asciiUpper("pt-br Größe 9"), "PT-BR GRößE 9");
    EXPECT_EQ(asciiLower("XTerm-256 ÄÖ"), "xterm-256 ÄÖ");
    EXPECT_EQ(asciiUpper(""), "");
    EXPECT_EQ(baseOf("pt-BR"), "pt");
    EXPECT_EQ(baseOf("zh-Hant-TW"), "zh");
    EXPECT_EQ(baseOf("de"), "de");
    EXPECT_EQ(baseOf(""), "");
}

TEST(Time, ReadsBothFormsAndWritesThem) {
    const auto sqlite = parseTime("2025-03-01 09:05:07");
    const auto iso = parseTime("2025-03-01T09:05:07.120Z");
    ASSERT_TRUE(sqlite && iso);
    EXPECT_EQ(toSqlite(*sqlite), "2025-03-01 09:05:07");
    EXPECT_EQ(toIso(*iso), "2025-03-01T09:05:07.120Z");
    EXPECT_EQ(*iso - *sqlite, std::chrono::milliseconds(120));
    for (const char* bad : {"", "2025-13-01 00:00:00", "2025-02-30 00:00:00", "yesterday", "2025-03-01"})
        EXPECT_FALSE(parseTime(bad)) << bad;
}

TEST(Uuid, IsCanonical) {
    const auto id = newUuid();
    EXPECT_TRUE(isCanonicalUuid(id)) << id;
    EXPECT_NE(id, newUuid());
    EXPECT_FALSE(isCanonicalUuid("{" + id + "}"));
}

TEST(Abort, SleepEndsEarlyWithTheReason) {
    AbortController controller;
    QTimer::singleShot(10, [&] { controller.abort(AbortReason::NewRequest); });
    try {
        test::run(sleepFor(5000, controller.signal()));
        FAIL() << "sleep was not aborted";
    } catch (const AbortError& e) {
        EXPECT_EQ(e.reason(), AbortReason::NewRequest);
    }
    // The first reason stays.
    controller.abort(AbortReason::Timeout);
    EXPECT_EQ(controller.signal()->reason(), AbortReason::NewRequest);
}

TEST(Abort, TimeoutReasonAndPlainSleep) {
    AbortController controller;
    controller.abortAfter(5);
    EXPECT_THROW(test::run(sleepFor(5000, controller.signal())), AbortError);
    EXPECT_EQ(controller.signal()->reason(), AbortReason::Timeout);
    test::run(sleepFor(1)); // no signal: just sleeps
}

TEST(Abort, DeadlineBelongsToTheSignal) {
    // Still kept while someone holds the signal, after its controller is gone; a later, longer deadline does
    // not put off the earlier one.
    AbortSignalPtr signal;
    {
        AbortController controller;
        controller.abortAfter(5);
        controller.abortAfter(60000);
        signal = controller.signal();
    }
    EXPECT_THROW(test::run(sleepFor(5000, signal)), AbortError);
    EXPECT_EQ(signal->reason(), AbortReason::Timeout);

    // Gone with the last holder: timer ids are handed out again once released, so a deadline left pending for
    // each of a thousand dropped flows would keep a thousand of them taken.
    const auto probeTimerId = [] {
        QTimer timer;
        timer.start(3600000);
        return timer.timerId();
    };
    const int before = probeTimerId();
    for (int i = 0; i < 1000; ++i) {
        AbortController controller;
        controller.abortAfter(3600000);
    }
    EXPECT_LT(probeTimerId(), before + 10);
}

namespace {
QCoro::Task<int> failing(bool suspendFirst, std::string reason) {
    if (suspendFirst)
        co_await sleepFor(1);
    throw std::runtime_error(reason);
}

QCoro::Task<void> finishing(bool& done) {
    co_await sleepFor(1);
    done = true;
}
} // namespace

TEST(Detach, LogsWhatEscapesTheTaskAndNothingWhenItEnds) {
    std::vector<std::pair<LogLevel, std::string>> logged;
    setLogSink([&](LogLevel level, std::string_view, std::string_view message) {
        logged.emplace_back(level, std::string(message));
    });
    // Thrown before the first suspension, while detach is still on the stack.
    detach(failing(false, "at once"), "early task");
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].first, LogLevel::Error);
    EXPECT_EQ(logged[0].second, "[task] early task failed: at once");

    // Thrown from the event loop, after the caller has long returned.
    detach(failing(true, "later"), "late task");
    EXPECT_EQ(logged.size(), 1u);
    ASSERT_TRUE(test::waitUntil([&] { return logged.size() == 2; }));
    EXPECT_EQ(logged[1].second, "[task] late task failed: later");

    bool done = false;
    detach(finishing(done), "quiet task");
    ASSERT_TRUE(test::waitUntil([&] { return done; }));
    EXPECT_EQ(logged.size(), 2u);
    setLogSink(nullptr);
}
