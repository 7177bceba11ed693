// minisign signatures (Ed25519, legacy or prehashed with BLAKE2b-512), verified with
// OpenSSL: content indexes and application updates are trusted only when they carry a
// signature of the key that came with their source. Publishers sign with the `minisign`
// program (docs/content-updates.md, docs/app-updates.md).
#pragma once

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string_view>

namespace orvanta::shared {

// A key or signature that cannot be used, or a signature that does not match; the message
// says which, in words for the user.
class SignatureError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct MinisignKey {
    std::array<std::uint8_t, 8> id{};
    std::array<std::uint8_t, 32> ed25519{};
};

// The public key: its base64 line ("RW…"), or the whole .pub file minisign writes.
MinisignKey parse_minisign_key(std::string_view text);

// Checks the .minisig file `signature` of `data` against `key`, the signature and the
// trusted comment both. Throws SignatureError otherwise.
void verify_minisign(std::string_view data, std::string_view signature, const MinisignKey& key);

} // namespace orvanta::shared
