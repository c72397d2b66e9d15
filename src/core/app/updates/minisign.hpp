#pragma once
// minisign public keys and signatures: parsed from their text files, checked with libsodium. Both the
// prehashed form ("ED", Ed25519 over the BLAKE2b-512 digest) and the legacy form ("Ed", over the bytes)
// verify; the trusted comment is only trusted once its global signature verified.
#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace lumetra::updates {

// Every refusal of a key, a signature or signed bytes; the message says which check failed.
class SignatureError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct MinisignPublicKey {
    std::array<std::uint8_t, 8> keyId{};
    std::array<std::uint8_t, 32> key{};
};

struct MinisignSignature {
    bool prehashed = false;
    std::array<std::uint8_t, 8> keyId{};
    std::array<std::uint8_t, 64> signature{};
    std::string trustedComment; // the text after "trusted comment: "
    std::array<std::uint8_t, 64> globalSignature{};
};

// Standard base64 with padding, the whole text; throws SignatureError naming what was decoded.
std::string decodeBase64(std::string_view text, std::string_view what);

// The two-line public-key file (comment, base64 key).
MinisignPublicKey parseMinisignPublicKey(std::string_view fileText);
// The four-line signature file.
MinisignSignature parseMinisignSignature(std::string_view fileText);
// Throws SignatureError unless the signature is by this key over exactly these bytes.
void verifyMinisign(const MinisignPublicKey& key, const MinisignSignature& signature, std::string_view bytes);

} // namespace lumetra::updates
