/*
 * Parses minisign key and signature files into fixed-size arrays and verifies update bytes against
 * them. The parsers check prefixes, decoded lengths and the algorithm mark, which proves nothing
 * about who signed. That takes verifyMinisign, which compares the key ids, checks the signature
 * over the content and then checks the global signature over that signature and the trusted
 * comment. A failed check throws SignatureError, so a normal return is what signals success.
 */
#include "core/app/updates/minisign.hpp"

#include <algorithm>
#include <sodium.h>
#include <vector>

namespace lumetra::updates {

namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
constexpr std::size_t kMaxUntrustedLine = 1024;
constexpr std::size_t kMaxTrustedComment = 8192;

void initSodium() {
    // sodium_init returns 1 when the library is already running, so repeated calls are harmless;
    // only a negative result is a failure.
    if (sodium_init() < 0)
        throw SignatureError("the signature library could not start");
}

// Lines without their LF or CR LF ending; a last line without an ending counts too.
std::vector<std::string_view> lines(std::string_view text) {
    // The views point into text, which must outlive them. "a\r\nb" gives "a" and "b"; "a\n" gives
    // just "a".
    std::vector<std::string_view> out;
    while (!text.empty()) {
        const std::size_t lf = text.find('\n');
        std::string_view line = text.substr(0, lf);
        while (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        out.push_back(line);
        if (lf == std::string_view::npos)
            break;
        text.remove_prefix(lf + 1);
    }
    return out;
}

template <std::size_t N> void copyBytes(std::array<std::uint8_t, N>& to, std::string_view from) {
    // Needs at least N bytes in from; the parsers check the decoded length before they call this.
    std::copy(from.begin(), from.begin() + N, to.begin());
}

// The cast lets UTF-8 bytes from 0x80 up pass; as signed chars they would be negative and fail the
// comparison.
bool printable(std::string_view text) {
    // Tabs separate the comment's fields; anything else below a space is not a comment character.
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return c == '\t' || static_cast<unsigned char>(c) >= 0x20; });
}

} // namespace

std::string decodeBase64(std::string_view text, std::string_view what) {
    initSodium();
    // Four characters decode to three bytes, and the extra 3 covers rounding: a 56-character key
    // line gets 45 bytes of room for its 42.
    std::string out(text.size() * 3 / 4 + 3, '\0');
    std::size_t length = 0;
    const char* end = nullptr;
    // No characters are ignored, so decoding stops at a space or other foreign character. Given an
    // end pointer, libsodium does not report that as an error; comparing end with the end of the
    // text catches it.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(),
                          nullptr, &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size())
        throw SignatureError(std::string(what) + " is not valid base64");
    out.resize(length);
    return out;
}

MinisignPublicKey parseMinisignPublicKey(std::string_view fileText) {
    const auto rows = lines(fileText);
    if (rows.size() < 2 || !rows[0].starts_with(kUntrustedPrefix))
        throw SignatureError("the update public key is not a minisign public key file");
    const std::string raw = decodeBase64(rows[1], "the update public key");
    // 2 bytes of algorithm mark, 8 of key id and 32 of Ed25519 key.
    if (raw.size() != 42)
        throw SignatureError("the update public key has the wrong length");
    if (raw.compare(0, 2, "Ed") != 0)
        throw SignatureError("the update public key uses an unsupported algorithm");
    MinisignPublicKey key;
    copyBytes(key.keyId, std::string_view(raw).substr(2, 8));
    copyBytes(key.key, std::string_view(raw).substr(10, 32));
    return key;
}

MinisignSignature parseMinisignSignature(std::string_view fileText) {
    const auto rows = lines(fileText);
    if (rows.size() < 4)
        throw SignatureError("the update signature is incomplete");
    if (!rows[0].starts_with(kUntrustedPrefix) || rows[0].size() > kMaxUntrustedLine)
        throw SignatureError("the update signature has no valid untrusted comment");
    const std::string raw = decodeBase64(rows[1], "the update signature");
    // 2 bytes of algorithm mark, 8 of key id and 64 of signature.
    if (raw.size() != 74)
        throw SignatureError("the update signature has the wrong length");
    MinisignSignature sig;
    // The two marks differ only in the case of the second letter, so the comparison must stay
    // case-sensitive.
    if (raw.compare(0, 2, "ED") == 0)
        sig.prehashed = true;
    else if (raw.compare(0, 2, "Ed") != 0)
        throw SignatureError("the update signature uses an unsupported algorithm");
    copyBytes(sig.keyId, std::string_view(raw).substr(2, 8));
    copyBytes(sig.signature, std::string_view(raw).substr(10, 64));
    if (!rows[2].starts_with(kTrustedPrefix))
        throw SignatureError("the update signature has no trusted comment");
    // The prefix is cut off because the global signature covers only the text after it.
    sig.trustedComment = std::string(rows[2].substr(kTrustedPrefix.size()));
    if (sig.trustedComment.size() > kMaxTrustedComment || !printable(sig.trustedComment))
        throw SignatureError("the update signature's trusted comment is not valid");
    const std::string global = decodeBase64(rows[3], "the update signature's global signature");
    if (global.size() != 64)
        throw SignatureError("the update signature's global signature has the wrong length");
    copyBytes(sig.globalSignature, global);
    return sig;
}

void verifyMinisign(const MinisignPublicKey& key, const MinisignSignature& signature,
                    std::string_view bytes) {
    initSodium();
    // The id only names the key and gives a clearer message on a mismatch; the proof lies in the
    // signature checks below.
    if (key.keyId != signature.keyId)
        throw SignatureError("the update was signed with another key");
    // Must be the full 64 bytes: BLAKE2b mixes the output length into the hash, so a shorter
    // digest would not be a prefix of this one.
    std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
    const unsigned char* message = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t messageLength = bytes.size();
    if (signature.prehashed) {
        crypto_generichash(digest.data(), digest.size(), message, messageLength, nullptr, 0);
        message = digest.data();
        messageLength = digest.size();
    }
    if (crypto_sign_verify_detached(signature.signature.data(), message, messageLength, key.key.data()) != 0)
        throw SignatureError("the update's signature does not match its contents");
    // Built with an explicit length because the raw signature may contain zero bytes. Signing
    // these 64 bytes together with the comment ties the comment to this signature, so one taken
    // from another signature file fails.
    std::string signedComment(reinterpret_cast<const char*>(signature.signature.data()),
                              signature.signature.size());
    signedComment += signature.trustedComment;
    if (crypto_sign_verify_detached(signature.globalSignature.data(),
                                    reinterpret_cast<const unsigned char*>(signedComment.data()),
                                    signedComment.size(), key.key.data()) != 0)
        throw SignatureError("the update signature's trusted comment was altered");
}

} // namespace lumetra::updates
