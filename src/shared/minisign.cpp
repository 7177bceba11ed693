/*
 * Verifies minisign signatures with OpenSSL's Ed25519 and BLAKE2b-512. parse_minisign_key takes
 * the key id and Ed25519 key out of a key line or a .pub file. verify_minisign checks the
 * four-line signature file, the key id and the signature over the data, or over its BLAKE2b-512
 * digest for prehashed signatures. It then checks the second signature over the first one plus the
 * trusted comment, and any failure throws SignatureError.
 */
#include "shared/minisign.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <glib.h>
#include <openssl/evp.h>

namespace orvanta::shared {
namespace {

constexpr std::string_view kTrustedPrefix = "trusted comment: ";
// Size of an Ed25519 signature.
constexpr std::size_t kSignatureBytes = 64;

struct KeyFree {
    void operator()(EVP_PKEY* key) const noexcept { EVP_PKEY_free(key); }
};
struct ContextFree {
    void operator()(EVP_MD_CTX* context) const noexcept { EVP_MD_CTX_free(context); }
};

// Decodes one base64 line that must yield exactly `expected` bytes. Empty text, or any character
// outside the base64 alphabet, fails before decoding, and the error names `what`.
std::vector<std::uint8_t> base64(std::string_view text, std::size_t expected, const char* what) {
    const std::string line(text);
    const bool clean = !line.empty() && std::all_of(line.begin(), line.end(), [](char c) {
        return g_ascii_isalnum(c) || c == '+' || c == '/' || c == '=';
    });
    gsize length = 0;
    std::unique_ptr<guchar, decltype(&g_free)> bytes(
        clean ? g_base64_decode(line.c_str(), &length) : nullptr, g_free);
    if (!bytes || length != expected) throw SignatureError(std::string(what) + " is damaged");
    return {bytes.get(), bytes.get() + length};
}

// Splits on LF and drops a trailing CR from each line; a final newline adds no empty line, so
// "a\r\nb\n" gives "a" and "b".
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto end = text.find('\n');
        auto line = text.substr(0, end);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

// One-shot Ed25519 check of a 64-byte signature over `message`; a key or context OpenSSL cannot
// create counts as not verifying.
bool ed25519_verifies(const MinisignKey& key, const std::uint8_t* signature,
                      const std::uint8_t* message, std::size_t length) {
    std::unique_ptr<EVP_PKEY, KeyFree> public_key(EVP_PKEY_new_raw_public_key(
        EVP_PKEY_ED25519, nullptr, key.ed25519.data(), key.ed25519.size()));
    std::unique_ptr<EVP_MD_CTX, ContextFree> context(EVP_MD_CTX_new());
    return public_key && context &&
           EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, public_key.get()) == 1 &&
           EVP_DigestVerify(context.get(), signature, kSignatureBytes, message, length) == 1;
}

std::vector<std::uint8_t> blake2b512(std::string_view data) {
    // Sized for the largest digest, then cut to the length OpenSSL reports, 64 for BLAKE2b-512.
    std::vector<std::uint8_t> digest(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    if (EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_blake2b512(), nullptr) !=
        1)
        throw SignatureError("the signed document cannot be hashed");
    digest.resize(length);
    return digest;
}

} // namespace

MinisignKey parse_minisign_key(std::string_view text) {
    // A .pub file: "untrusted comment: …" then the key; a bare key is its one line.
    std::string_view line;
    // The last line that is neither empty nor the untrusted comment is used; with none, `line`
    // stays empty and base64 reports the key as damaged.
    for (const auto candidate : lines_of(text))
        if (!candidate.empty() && !candidate.starts_with("untrusted comment:")) line = candidate;
    // 2 algorithm bytes, 8 key id bytes and the 32-byte Ed25519 key.
    const auto bytes = base64(line, 2 + 8 + 32, "The public key");
    if (bytes[0] != 'E' || bytes[1] != 'd')
        throw SignatureError("The public key is not a minisign Ed25519 key");
    MinisignKey key;
    std::copy_n(bytes.begin() + 2, key.id.size(), key.id.begin());
    std::copy_n(bytes.begin() + 10, key.ed25519.size(), key.ed25519.begin());
    return key;
}

void verify_minisign(std::string_view data, std::string_view signature, const MinisignKey& key) {
    const auto lines = lines_of(signature);
    if (lines.size() < 4 || !lines[0].starts_with("untrusted comment:") ||
        !lines[2].starts_with(kTrustedPrefix))
        throw SignatureError("the signature file is not in minisign's format");
    // 2 algorithm bytes, 8 key id bytes and the 64-byte signature.
    const auto sig = base64(lines[1], 2 + 8 + kSignatureBytes, "the signature");
    // "ED" means the signature covers the BLAKE2b-512 digest of the data; "Ed" means it covers the
    // data itself.
    const bool prehashed = sig[0] == 'E' && sig[1] == 'D';
    if (!prehashed && !(sig[0] == 'E' && sig[1] == 'd'))
        throw SignatureError("the signature uses an unknown algorithm");
    // The key id must match before any cryptographic check is made.
    if (!std::equal(key.id.begin(), key.id.end(), sig.begin() + 2))
        throw SignatureError("the signature was made with another key than the source's");
    const auto* ed_signature = sig.data() + 10;
    bool valid = false;
    if (prehashed) {
        const auto digest = blake2b512(data);
        valid = ed25519_verifies(key, ed_signature, digest.data(), digest.size());
    } else {
        valid = ed25519_verifies(key, ed_signature,
                                 reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
    }
    if (!valid) throw SignatureError("the signature does not match the document");

    // The trusted comment is signed together with the signature.
    const auto comment = lines[2].substr(kTrustedPrefix.size());
    // The global signature covers the data signature's bytes followed by the comment text, so
    // changing either one makes this check fail.
    const auto global = base64(lines[3], kSignatureBytes, "the signature's trusted comment");
    std::string signed_comment(reinterpret_cast<const char*>(ed_signature), kSignatureBytes);
    signed_comment.append(comment);
    if (!ed25519_verifies(key, global.data(),
                          reinterpret_cast<const std::uint8_t*>(signed_comment.data()),
                          signed_comment.size()))
        throw SignatureError("the signature's trusted comment does not match");
}

} // namespace orvanta::shared
