// Secrets for API keys: random generation, salted hashing and constant-time comparison.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qx::security {

// `bytes` random bytes from OpenSSL's generator, as lower-case hex. Throws on failure.
std::string random_hex(std::size_t bytes);

// SHA-256 over salt and key, as lower-case hex. The keys are 256-bit random secrets, so a
// single salted hash is enough; no password stretching is needed.
std::string hash_key(std::string_view salt_hex, std::string_view key);

// Equality that takes the same time wherever the texts differ.
bool equal_constant_time(std::string_view a, std::string_view b);

} // namespace qx::security
