// A minisign signature as the manifest carries it (base64 of the signature file) and the signature file
// itself, and the same text read as a public key file: each refused with SignatureError or read whole. No
// parsed signature verifies against a key it was not made with.
#include "core/app/updates/minisign.hpp"

#include <cstdint>
#include <sodium.h>
#include <string>
#include <string_view>

using namespace lumetra::updates;

namespace {

// A key of the fuzzer's own, made from a fixed seed: the inputs cannot have been signed with it.
MinisignPublicKey fuzzKey() {
    if (sodium_init() < 0)
        __builtin_trap();
    unsigned char seed[crypto_sign_SEEDBYTES] = {7};
    unsigned char secret[crypto_sign_SECRETKEYBYTES];
    MinisignPublicKey key;
    crypto_sign_seed_keypair(key.key.data(), secret, seed);
    return key;
}

void readSignature(std::string_view text) {
    static const MinisignPublicKey key = fuzzKey();
    try {
        MinisignSignature signature = parseMinisignSignature(text);
        if (signature.trustedComment.size() > 8192)
            __builtin_trap();
        signature.keyId = key.keyId; // past the key check, to the signature checks themselves
        verifyMinisign(key, signature, "the archive");
        __builtin_trap();
    } catch (const SignatureError&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    readSignature(text);
    try {
        readSignature(decodeBase64(text, "the update signature"));
    } catch (const SignatureError&) {
    }
    try {
        (void)parseMinisignPublicKey(text);
    } catch (const SignatureError&) {
    }
    return 0;
}
