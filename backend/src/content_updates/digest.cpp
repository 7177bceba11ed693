/*
 * Computes SHA-256 with OpenSSL's one-shot EVP_Digest and writes each byte as two lower-case hex
 * digits, high nibble first. A byte 0x3c becomes "3c", so the 32-byte hash becomes the 64
 * characters the index carries.
 */
#include "content_updates/digest.h"

#include <openssl/evp.h>

#include <array>
#include <stdexcept>

namespace qx::content_updates {

std::string sha256_hex(std::string_view data) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> hash{};
    unsigned int length = 0;
    if (EVP_Digest(data.data(), data.size(), hash.data(), &length, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 computation failed");
    static constexpr char hex[] = "0123456789abcdef";
    std::string text;
    text.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        text.push_back(hex[hash[i] >> 4]);
        text.push_back(hex[hash[i] & 0x0f]);
    }
    return text;
}

} // namespace qx::content_updates
