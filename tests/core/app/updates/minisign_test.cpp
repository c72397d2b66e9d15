// minisign keys and signatures: the published test vectors, files made by the real tool, and every way a
// signature file can be wrong.
#include "core/app/updates/minisign.hpp"

#include "support/test_support.hpp"
#include "testing/update-host/update_host.hpp"

#include <gtest/gtest.h>

using namespace lumetra::updates;

namespace {

// A comment line, then the key in base64. The id in the comment is printed with the highest byte
// first, while the parsed keyId starts with the lowest: E7...1F gives keyId[0] = 0x1f and keyId[7]
// = 0xe7.
const std::string kPublicKey = "untrusted comment: minisign public key E7620F1842B4E81F\n"
                               "RWQf6LRCGA9i53mlYecO4IzT51TGPpvWucNSCh1CBM0QTaLn73Y7GFO3\n";
// The older form, which signs the file's bytes directly. The fourth line is a second signature
// that also covers the trusted comment, so that text cannot be changed unnoticed.
const std::string kLegacy =
    "untrusted comment: signature from minisign secret key\n"
    "RWQf6LRCGA9i59SLOFxz6NxvASXDJeRtuZykwQepbDEGt87ig1BNpWaVWuNrm73YiIiJbq71Wi+dP9eKL8OC351vwIasSSbXxwA=\n"
    "trusted comment: timestamp:1555779966\tfile:test\n"
    "QtKMXWyYcwdpZAlPF7tE2ENJkRd1ujvKjlj1m9RtHTBnZPa5WKU5uWRs5GoP5M/VqE81QFuMKI5k/SfNQUaOAA==\n";
// The newer form, which signs a hash of the file. It belongs to the same key and the same content,
// "test", as the legacy one.
const std::string kPrehashed =
    "untrusted comment: signature from minisign secret key\n"
    "RUQf6LRCGA9i559r3g7V1qNyJDApGip8MfqcadIgT9CuhV3EMhHoN1mGTkUidF/z7SrlQgXdy8ofjb7bNJJylDOocrCo8KLzZwo=\n"
    "trusted comment: timestamp:1556193335\tfile:test\n"
    "y/rUw2y8/hOUYjZU71eHp/Wo1KZ40fGy2VJEDl34XMJM+TX48Ss/17u3IvIfbVR1FkZZSNCisQbuQY+bHwhEBg==\n";

// Changes the first match only. If the text is missing, the failure is recorded and replace() then
// throws for a position past the end, so a case cannot go on with unaltered input.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, from.size(), to);
}

// The message of the SignatureError the check throws, or "" when it verifies.
std::string refusal(const std::string& key, const std::string& sig, const std::string& bytes) {
    try {
        // Parsing is inside the try as well, so a malformed key or signature file is reported in
        // the same way as a failed check. Exceptions of other types pass through and fail the
        // test.
        verifyMinisign(parseMinisignPublicKey(key), parseMinisignSignature(sig), bytes);
        return "";
    } catch (const SignatureError& e) {
        return e.what();
    }
}

TEST(MinisignTest, PublishedVectorsVerifyInBothForms) {
    const auto key = parseMinisignPublicKey(kPublicKey);
    EXPECT_EQ(key.keyId[0], 0x1f);
    EXPECT_EQ(key.keyId[7], 0xe7);
    const auto legacy = parseMinisignSignature(kLegacy);
    const auto prehashed = parseMinisignSignature(kPrehashed);
    EXPECT_FALSE(legacy.prehashed);
    EXPECT_TRUE(prehashed.prehashed);
    // The prefix is stripped and the tab inside the comment is kept.
    EXPECT_EQ(legacy.trustedComment, "timestamp:1555779966\tfile:test");
    EXPECT_NO_THROW(verifyMinisign(key, legacy, "test"));
    EXPECT_NO_THROW(verifyMinisign(key, prehashed, "test"));
}

TEST(MinisignTest, CrLfLineEndingsAreAccepted) {
    auto crlf = [](std::string text) {
        // The search resumes two characters on, past the inserted pair. Resuming one on would find
        // the same line feed again and never end: a break at 5 becomes \r at 5 and \n at 6, so the
        // next search starts at 7.
        for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 2))
            text.replace(at, 1, "\r\n");
        return text;
    };
    EXPECT_EQ(refusal(crlf(kPublicKey), crlf(kPrehashed), "test"), "");
}

// One altered input. The message is a part of the expected error text, not the whole of it.
struct Refusal {
    const char* name;
    std::string key;
    std::string sig;
    std::string bytes;
    const char* message;
};

TEST(MinisignTest, EveryAlterationIsRefusedWithItsReason) {
    // Each row spoils one thing, so the reason can be checked too. The shortened signatures remain
    // valid base64 and so reach the length check: "8KLzZwo=" stands for 5 bytes and "8KI=" for 2.
    // The two-line case searches from offset 20 because "untrusted comment:" on the first line
    // also contains "trusted comment:".
    const std::vector<Refusal> cases = {
        {"one changed byte of the file", kPublicKey, kPrehashed, "tesT", "does not match its contents"},
        {"one changed byte of the file, legacy", kPublicKey, kLegacy, "test ", "does not match its contents"},
        {"changed trusted comment", kPublicKey, replaced(kPrehashed, "file:test", "file:tess"), "test",
         "trusted comment was altered"},
        {"another key id", replaced(kPublicKey, "RWQf6", "RWQg6"), kPrehashed, "test",
         "signed with another key"},
        {"unknown algorithm", kPublicKey, replaced(kPrehashed, "RUQf", "RUMf"), "test",
         "unsupported algorithm"},
        {"key of an unknown algorithm", replaced(kPublicKey, "RWQf", "RUMf"), kPrehashed, "test",
         "unsupported algorithm"},
        {"broken base64 in the signature", kPublicKey, replaced(kPrehashed, "RUQf6LRC", "RUQf6L!C"), "test",
         "not valid base64"},
        {"signature cut short", kPublicKey, replaced(kPrehashed, "8KLzZwo=", "8KI="), "test", "wrong length"},
        {"global signature cut short", kPublicKey, replaced(kPrehashed, "QY+bHwhEBg==", "QY+bHw=="), "test",
         "wrong length"},
        {"no trusted comment line", kPublicKey, replaced(kPrehashed, "\ntrusted comment: ", "\ncomment: "),
         "test", "no trusted comment"},
        {"no untrusted comment line", kPublicKey, replaced(kPrehashed, "untrusted comment: ", "comment: "),
         "test", "no valid untrusted comment"},
        {"only two lines", kPublicKey, kPrehashed.substr(0, kPrehashed.find("trusted comment:", 20)), "test",
         "incomplete"},
        {"key file of one line", kPublicKey.substr(kPublicKey.find('\n') + 1), kPrehashed, "test",
         "not a minisign public key file"},
    };
    for (const auto& c : cases) {
        const std::string message = refusal(c.key, c.sig, c.bytes);
        // If an altered input verified, the message would be empty and the search would find
        // nothing, so wrongly accepting it fails here as well.
        EXPECT_NE(message.find(c.message), std::string::npos) << c.name << ": " << message;
    }
}

TEST(MinisignTest, SignaturesOfTheRealToolVerifyAndAnotherKeysDoNot) {
    lumetra::test::ScratchDir dir;
    using lumetra::testing::UpdateHost;
    const QString d = QString::fromStdString(dir.path());
    // -W makes a key without a password, so the tool does not stop to ask for one.
    UpdateHost::runTool("minisign", {"-G", "-W", "-p", d + "/a.pub", "-s", d + "/a.key"});
    UpdateHost::runTool("minisign", {"-G", "-W", "-p", d + "/b.pub", "-s", d + "/b.key"});
    // Longer than 64 KiB, so the "end" added below lies beyond the first 65536 bytes. The last
    // check changes its final letter, which a verifier reading just one such block would miss.
    const std::string content(70000, 'x');
    lumetra::test::writeFile(dir.file("file.bin"), content + "end");
    UpdateHost::runTool("minisign",
                        {"-S", "-s", d + "/a.key", "-m", d + "/file.bin", "-x", d + "/ed.minisig"});
    // -l asks for the legacy form; without it the tool writes the prehashed one, as the two flags
    // checked below confirm.
    UpdateHost::runTool("minisign",
                        {"-S", "-l", "-s", d + "/a.key", "-m", d + "/file.bin", "-x", d + "/legacy.minisig"});
    const std::string keyA = lumetra::test::readFile(dir.file("a.pub"));
    const std::string keyB = lumetra::test::readFile(dir.file("b.pub"));
    const std::string ed = lumetra::test::readFile(dir.file("ed.minisig"));
    const std::string legacy = lumetra::test::readFile(dir.file("legacy.minisig"));
    EXPECT_TRUE(parseMinisignSignature(ed).prehashed);
    EXPECT_FALSE(parseMinisignSignature(legacy).prehashed);
    EXPECT_EQ(refusal(keyA, ed, content + "end"), "");
    EXPECT_EQ(refusal(keyA, legacy, content + "end"), "");
    // The key id is compared first, so a wrong key is reported as such and not as a damaged file.
    EXPECT_NE(refusal(keyB, ed, content + "end").find("another key"), std::string::npos);
    EXPECT_NE(refusal(keyA, ed, content + "enD").find("does not match"), std::string::npos);
}

TEST(MinisignTest, Base64IsDecodedWholeOrRefused) {
    // Eight characters with two of padding give four bytes.
    EXPECT_EQ(decodeBase64("dGVzdA==", "x"), "test");
    EXPECT_THROW(decodeBase64("dGVzdA", "x"), SignatureError); // padding is required
    // Even one trailing space is refused, so callers have to strip line endings before decoding.
    EXPECT_THROW(decodeBase64("dGVzdA== ", "x"), SignatureError);
    EXPECT_THROW(decodeBase64("dGV-dA==", "x"), SignatureError); // not the standard alphabet
}

} // namespace
