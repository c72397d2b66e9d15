/*
 * Checks the log writer and the log reader against real files in scratch directories. Injected
 * clocks, fixed or stepping, make stamps and archive names predictable, so contents can be
 * compared byte for byte with text from formatLogLine. LogFile appends to Lumetra.log; when a
 * record would push the file past the limit, the file first becomes an archive and the record
 * opens a new one. readLogs goes the other way, joining the newest archive with the current file,
 * and the last test feeds it what the writer produced.
 */
#include "core/app/log_file.hpp"
#include "support/test_support.hpp"

#include <filesystem>
#include <gtest/gtest.h>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

using namespace lumetra;
using namespace lumetra::app;
using lumetra::test::readFile;
using lumetra::test::ScratchDir;
using lumetra::test::writeFile;
namespace fs = std::filesystem;

namespace {

// 2025-03-01 09:05:07 UTC
std::chrono::system_clock::time_point at(int extraSeconds = 0) {
    return std::chrono::system_clock::time_point(std::chrono::seconds(1740819907 + extraSeconds));
}

// A sorted set, because directory iteration has no fixed order. Comparing the whole set also
// catches a file that should have been deleted or never created.
std::set<std::string> fileNames(const std::string& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        names.insert(entry.path().filename().string());
    return names;
}

// A clock that moves one second per reading, so every rotation gets its own archive name.
struct SteppingClock {
    int reads = 0;
    // The returned function holds a pointer to this object, so declare the SteppingClock before
    // the LogFile that uses it. The first reading is at(0), which lets a test take the write's
    // index as its time.
    LogClock clock() {
        return [this] { return at(reads++); };
    }
};

} // namespace

TEST(LogLine, FormatIsFixedAndUtc) {
    EXPECT_EQ(formatLogLine(at(), "lumetra", LogLevel::Info, "[app] started"),
              "[2025-03-01][09:05:07][lumetra][INFO] [app] started\n");
    // Fifteen hours after 09:05:07 is 00:05:07 on the next day, so the date must roll over too.
    // The line break inside the message passes through unescaped.
    EXPECT_EQ(formatLogLine(at(3600 * 15), "webview", LogLevel::Error, "a\nb"),
              "[2025-03-02][00:05:07][webview][ERROR] a\nb\n");
    // An empty message still leaves the space that follows the prefix.
    EXPECT_EQ(formatLogLine(at(), "t", LogLevel::Warn, ""), "[2025-03-01][09:05:07][t][WARN] \n");
    EXPECT_EQ(logArchiveName(at()), "Lumetra_2025-03-01_09-05-07.log");
}

TEST(LogFile, AppendsToAnExistingFile) {
    ScratchDir dir;
    writeFile(dir.file("Lumetra.log"), "old\n");
    LogFile log(dir.path(), kLogFileLimit, [] { return at(); });
    ASSERT_TRUE(log.write(LogLevel::Info, "lumetra", "[tray] one"));
    ASSERT_TRUE(log.write(LogLevel::Debug, "lumetra", "[tray] two"));
    EXPECT_EQ(readFile(dir.file("Lumetra.log")), "old\n"
                                                 "[2025-03-01][09:05:07][lumetra][INFO] [tray] one\n"
                                                 "[2025-03-01][09:05:07][lumetra][DEBUG] [tray] two\n");
}

TEST(LogFile, RotatesKeepingTwoArchives) {
    ScratchDir dir;
    SteppingClock clock;
    const std::string line = formatLogLine(at(), "t", LogLevel::Info, "0123456789"); // 43 bytes
    ASSERT_EQ(line.size(), 43u);
    LogFile log(dir.path(), 100, clock.clock()); // two lines fit, the third rotates
    for (int i = 0; i < 8; ++i)
        ASSERT_TRUE(log.write(LogLevel::Info, "t", "0123456789"));

    // Records 0-1, 2-3, 4-5 were rotated out at the clock readings 2, 4, 6; the first archive is gone.
    EXPECT_EQ(fileNames(dir.path()),
              (std::set<std::string>{"Lumetra.log", logArchiveName(at(4)), logArchiveName(at(6))}));
    // Record 6 carries the same reading as the newest archive's name: one write reads the clock
    // once, for both the rotation and the stamp. A second reading would shift all the times
    // expected here.
    EXPECT_EQ(readFile(dir.file("Lumetra.log")), formatLogLine(at(6), "t", LogLevel::Info, "0123456789") +
                                                     formatLogLine(at(7), "t", LogLevel::Info, "0123456789"));
    EXPECT_EQ(readFile(dir.file(logArchiveName(at(6)))),
              formatLogLine(at(4), "t", LogLevel::Info, "0123456789") +
                  formatLogLine(at(5), "t", LogLevel::Info, "0123456789"));
}

TEST(LogFile, ExactlyAtTheLimitDoesNotRotate) {
    ScratchDir dir;
    // Two 43-byte lines make exactly 86, so rotation has to wait until the size would exceed the
    // limit, not merely reach it.
    LogFile log(dir.path(), 86, [] { return at(); });
    ASSERT_TRUE(log.write(LogLevel::Info, "t", "0123456789"));
    ASSERT_TRUE(log.write(LogLevel::Info, "t", "0123456789"));
    EXPECT_EQ(fileNames(dir.path()), std::set<std::string>{"Lumetra.log"});
    EXPECT_EQ(fs::file_size(dir.file("Lumetra.log")), 86u);
}

TEST(LogFile, OversizedRecordGoesWholeIntoAnEmptyFile) {
    ScratchDir dir;
    SteppingClock clock;
    // The prefix and line break take 33 bytes, so the big record is 233 bytes and the small one
    // 38. Each later write would pass 50 and rotates, at readings 1 and 2.
    LogFile log(dir.path(), 50, clock.clock());
    const std::string big(200, 'x');
    ASSERT_TRUE(log.write(LogLevel::Info, "t", big)); // empty file: no rotation, written whole
    EXPECT_EQ(readFile(dir.file("Lumetra.log")), formatLogLine(at(0), "t", LogLevel::Info, big));
    ASSERT_TRUE(log.write(LogLevel::Info, "t", "small"));
    ASSERT_TRUE(log.write(LogLevel::Info, "t", big));
    EXPECT_EQ(readFile(dir.file(logArchiveName(at(1)))), formatLogLine(at(0), "t", LogLevel::Info, big));
    EXPECT_EQ(readFile(dir.file(logArchiveName(at(2)))), formatLogLine(at(1), "t", LogLevel::Info, "small"));
    EXPECT_EQ(readFile(dir.file("Lumetra.log")), formatLogLine(at(2), "t", LogLevel::Info, big));
}

TEST(LogFile, SizeOfAFileFromAnEarlierRunCounts) {
    ScratchDir dir;
    writeFile(dir.file("Lumetra.log"), std::string(90, 'o'));
    writeFile(dir.file("Lumetra_2020-01-01_00-00-00.log"), "a");
    writeFile(dir.file("Lumetra_2021-01-01_00-00-00.log"), "b");
    // The 90 bytes already there plus a 34-byte record make 124, over the limit of 100, so the
    // first write rotates. That gives three archives, and the one from 2020 is dropped.
    LogFile log(dir.path(), 100, [] { return at(); });
    ASSERT_TRUE(log.write(LogLevel::Info, "t", "x"));
    EXPECT_EQ(fileNames(dir.path()), (std::set<std::string>{"Lumetra.log", "Lumetra_2021-01-01_00-00-00.log",
                                                            logArchiveName(at())}));
    EXPECT_EQ(readFile(dir.file(logArchiveName(at()))), std::string(90, 'o'));
}

TEST(LogFile, ConcurrentWritersKeepLinesWhole) {
    ScratchDir dir;
    // The 800 records take at most 49 bytes each, about 39 KB in all. The default limit must stay
    // above that, since only Lumetra.log is read back below.
    LogFile log(dir.path());
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // The thread number is captured by value because the loop changes it while earlier threads
        // are running.
        threads.emplace_back([&log, t] {
            for (int i = 0; i < 200; ++i)
                log.write(LogLevel::Info, "thread" + std::to_string(t), "record " + std::to_string(i));
        });
    }
    for (auto& thread : threads)
        thread.join();

    // Only the shape of date and time is checked, as no clock is injected here. The regex must
    // match the whole line, so two records mixed together fail.
    const std::regex pattern(R"(\[\d{4}-\d\d-\d\d\]\[\d\d:\d\d:\d\d\]\[thread\d\]\[INFO\] record \d+)");
    std::size_t lines = 0;
    std::istringstream in(readFile(dir.file("Lumetra.log")));
    for (std::string line; std::getline(in, line); ++lines)
        EXPECT_TRUE(std::regex_match(line, pattern)) << line;
    EXPECT_EQ(lines, 800u);
}

TEST(ReadLogs, NewestArchiveThenCurrentFile) {
    ScratchDir dir;
    writeFile(dir.file("Lumetra_2025-03-01_09-05-07.log"), "older\n");
    writeFile(dir.file("Lumetra_2025-03-02_10-00-00.log"), "newer\n");
    writeFile(dir.file("Lumetra.log"), "current\n");
    // This name and the next carry a later year than the real archives, so matching only the
    // prefix or only the extension would pick the wrong file.
    writeFile(dir.file("Other_2099-01-01_00-00-00.log"), "not ours\n");
    writeFile(dir.file("Lumetra_2099.txt"), "not a log\n");
    EXPECT_EQ(readLogs(dir.path()).value(), "newer\ncurrent\n");
}

TEST(ReadLogs, PartialAndFailingCases) {
    // C3 opens a two-byte UTF-8 sequence, but 28 is not a continuation byte.
    const std::string invalid = "bad \xC3\x28 bytes\n";
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> files;
        std::optional<std::string> text; // nullopt: the call fails
    };
    // One unusable file does not spoil the other: the call fails only when no text at all is left,
    // which includes a lone empty archive.
    const std::vector<Case> cases{
        {"only current", {{"Lumetra.log", "current\n"}}, "current\n"},
        {"archive alone", {{"Lumetra_2025-03-01_09-05-07.log", "archived\n"}}, "archived\n"},
        {"bare archive name counts",
         {{"Lumetra_.log", "bare\n"}, {"Lumetra.log", "current\n"}},
         "bare\ncurrent\n"},
        {"neither file", {}, std::nullopt},
        {"invalid current alone", {{"Lumetra.log", invalid}}, std::nullopt},
        {"invalid current with archive",
         {{"Lumetra.log", invalid}, {"Lumetra_2025-03-01_09-05-07.log", "archived\n"}},
         "archived\n"},
        {"invalid archive",
         {{"Lumetra.log", "current\n"}, {"Lumetra_2025-03-01_09-05-07.log", invalid}},
         "current\n"},
        {"empty archive, no current", {{"Lumetra_2025-03-01_09-05-07.log", ""}}, std::nullopt},
    };
    for (const auto& c : cases) {
        ScratchDir dir;
        for (const auto& [name, content] : c.files)
            writeFile(dir.file(name), content);
        auto result = readLogs(dir.path());
        if (c.text) {
            ASSERT_TRUE(result.ok()) << c.name << ": " << result.error();
            EXPECT_EQ(result.value(), *c.text) << c.name;
        } else {
            EXPECT_FALSE(result.ok()) << c.name;
        }
    }
}

TEST(ReadLogs, ErrorTextsComeFromTheFileSystem) {
    ScratchDir dir;
    EXPECT_EQ(readLogs(dir.file("missing")).error(), "No such file or directory");
    writeFile(dir.file("Lumetra.log"), "\xFF\n");
    EXPECT_EQ(readLogs(dir.path()).error(), "stream did not contain valid UTF-8");
}

TEST(ReadLogs, ReadsWhatTheWriterWrote) {
    ScratchDir dir;
    SteppingClock clock;
    {
        // Records 0-1 go to the archive of reading 2, records 2-3 to that of reading 4, and record
        // 4 stays in the current file. Reading back therefore starts at record 2.
        LogFile log(dir.path(), 100, clock.clock());
        for (int i = 0; i < 5; ++i)
            ASSERT_TRUE(log.write(LogLevel::Info, "t", "0123456789"));
    }
    std::string expected;
    for (int i = 2; i < 5; ++i)
        expected += formatLogLine(at(i), "t", LogLevel::Info, "0123456789");
    EXPECT_EQ(readLogs(dir.path()).value(), expected);
}
