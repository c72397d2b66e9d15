// The private folder a run makes where the runtime folder is taken, and the record later launches follow:
// only a folder this user could have made for it is ever followed.
#include "shell/launcher/instance_socket.hpp"
#include "support/test_support.hpp"

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace lumetra;
using namespace lumetra::shell;

namespace {

// XDG_RUNTIME_DIR unset and TMPDIR a scratch folder, restored afterwards.
struct RuntimeFolderTest : ::testing::Test {
    // `temp` takes the place of the temporary folder, while `config` is the folder the record is
    // kept for.
    test::ScratchDir temp, config;
    std::string savedXdg, savedTmp;
    // Kept apart from the saved text because a variable set to an empty string must come back as
    // set, not as unset.
    bool hadXdg = false, hadTmp = false;

    void SetUp() override {
        // The comma operator puts both assignments under the `if`. The value is copied because a
        // pointer from getenv may not survive the later changes to the environment.
        if (const char* v = std::getenv("XDG_RUNTIME_DIR"))
            hadXdg = true, savedXdg = v;
        if (const char* v = std::getenv("TMPDIR"))
            hadTmp = true, savedTmp = v;
        ::unsetenv("XDG_RUNTIME_DIR");
        ::setenv("TMPDIR", temp.path().c_str(), 1);
    }
    void TearDown() override {
        hadXdg ? (void)::setenv("XDG_RUNTIME_DIR", savedXdg.c_str(), 1) : (void)::unsetenv("XDG_RUNTIME_DIR");
        hadTmp ? (void)::setenv("TMPDIR", savedTmp.c_str(), 1) : (void)::unsetenv("TMPDIR");
    }
    // The expected folder name, built here independently of the code under test: for uid 1000 it
    // ends in "dev.lumetra.app-1000".
    std::string standard() const { return temp.path() + "/dev.lumetra.app-" + std::to_string(::getuid()); }
    // The temporary stream is closed at the end of the statement, so the record is on disk before
    // the caller reads it. Each call replaces the previous record.
    void record(const std::string& path) const {
        std::ofstream(runtimeFolderRecord(config.path())) << path << "\n";
    }
};

} // namespace

TEST_F(RuntimeFolderTest, ATakenFolderIsNamedAndAPrivateOneIsMadeInstead) {
    ASSERT_EQ(::symlink("/", standard().c_str()), 0); // a link where our folder would be
    const RuntimeFolder refused = runtimeFolder();
    EXPECT_TRUE(refused.path.empty());
    EXPECT_EQ(refused.taken, standard());
    // The owner reported is that of the link itself, not of "/" behind it.
    EXPECT_EQ(refused.owner, static_cast<long long>(::getuid()));
    EXPECT_NE(refused.problem.find("is not a folder"), std::string::npos) << refused.problem;
    EXPECT_TRUE(instanceFolder(config.path()).path.empty()) << "nothing recorded yet";

    const RuntimeFolder own = makePrivateRuntimeFolder();
    ASSERT_FALSE(own.path.empty()) << own.problem;
    EXPECT_NE(own.path, standard());
    // `rfind` with position 0 only matches at the start, so this is a prefix check.
    EXPECT_EQ(own.path.rfind(standard() + "-", 0), 0u);
    struct stat st {};
    // `lstat` does not follow links, so a link to a folder would fail the next check.
    ASSERT_EQ(::lstat(own.path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_NE(makePrivateRuntimeFolder().path, own.path) << "a fresh name every time";

    record(own.path);
    EXPECT_EQ(recordedRuntimeFolder(config.path()), own.path);
    EXPECT_EQ(instanceFolder(config.path()).path, own.path);
}

TEST_F(RuntimeFolderTest, ARecordIsFollowedOnlyToAPrivateFolderOfOurs) {
    const std::string own = makePrivateRuntimeFolder().path;
    ASSERT_FALSE(own.empty());
    const std::string loose = makePrivateRuntimeFolder().path;
    // Name, place and owner stay right, so only the mode can be the reason for refusing this one.
    ASSERT_EQ(::chmod(loose.c_str(), 0755), 0);
    // The name has the usual prefix and the target is acceptable, which leaves being a link as the
    // reason to refuse.
    const std::string link = standard() + "-link";
    ASSERT_EQ(::symlink(own.c_str(), link.c_str()), 0);
    const test::ScratchDir elsewhere;
    const std::string outside = elsewhere.path();
    struct Case {
        const char* why;
        std::string path;
        bool followed;
    };
    const Case table[] = {
        {"our private folder", own, true},
        {"readable by others", loose, false},
        {"a link to our folder", link, false},
        {"outside the temporary folder", outside, false},
        {"a folder inside ours", own + "/inner", false},
        {"missing", standard() + "-gone", false},
        {"empty", "", false},
    };
    // An expected "" means that the record is ignored. The folders made above stay in place for
    // the whole loop.
    for (const auto& c : table) {
        record(c.path);
        EXPECT_EQ(recordedRuntimeFolder(config.path()), c.followed ? c.path : "") << c.why;
    }
}
