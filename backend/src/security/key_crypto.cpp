/*
 * Helpers for API-key secrets built on OpenSSL. Random bytes and SHA-256 digests are both turned
 * into text by to_hex, and comparison goes through CRYPTO_memcmp.
 */
#include "security/key_crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <stdexcept>
#include <vector>

namespace qx::security {
namespace {

std::string to_hex(const unsigned char* data, std::size_t size) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        // High nibble first: the byte 0xA7 becomes "a7".
        hex.push_back(digits[data[i] >> 4]);
        hex.push_back(digits[data[i] & 0x0f]);
    }
    return hex;
}

} // namespace

std::string random_hex(std::size_t bytes) {
    std::vector<unsigned char> buffer(bytes);
    if (RAND_bytes(buffer.data(), static_cast<int>(buffer.size())) != 1)
        throw std::runtime_error("random generator failed");
    return to_hex(buffer.data(), buffer.size());
}

std::string hash_key(std::string_view salt_hex, std::string_view key) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    std::string input;
    input.reserve(salt_hex.size() + 1 + key.size());
    // The hashed text is "<salt>:<key>", so verification must pass the same stored salt to get the
    // same digest.
    input.append(salt_hex).append(":").append(key);
    if (EVP_Digest(input.data(), input.size(), digest, &length, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("hashing failed");
    // The joined copy holds the key in clear, so it is wiped before returning.
    OPENSSL_cleanse(input.data(), input.size());
    // SHA-256 yields 32 bytes, so the result is 64 hex digits.
    return to_hex(digest, length);
}

bool equal_constant_time(std::string_view a, std::string_view b) {
    // Hashes compared here have a fixed length, so revealing a length difference is harmless.
    if (a.size() != b.size()) return false;
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

} // namespace qx::security
