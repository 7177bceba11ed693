/*
 * Detects secret-looking field names and moves their values out of JSON settings into a
 * SecretStore, leaving kSecretMask in their place. normalized brings names to lower-case snake
 * form, is_secret_field matches words in that form, and stash_secrets walks nested objects
 * applying both.
 */
#include "store/secret_fields.h"

#include <array>

#include "common/ascii.h"

namespace qx::store {
namespace {

using nlohmann::json;

// "apiKey" and "api-key" read as "api_key".
std::string normalized(std::string_view name) {
    std::string text;
    for (const char c : name) {
        // An underscore goes in only before an upper-case letter that follows a lower-case letter
        // or digit, so "apiKey" becomes "api_key" while "APIKey" becomes "apikey".
        const bool after_lower = !text.empty() && ((text.back() >= 'a' && text.back() <= 'z') ||
                                                   (text.back() >= '0' && text.back() <= '9'));
        if (c >= 'A' && c <= 'Z' && after_lower) text += '_';
        text += c == '-' ? '_' : c;
    }
    return ascii_lower(text);
}

} // namespace

bool is_secret_field(std::string_view name) {
    const auto text = normalized(name);
    static constexpr std::array<std::string_view, 6> kWords = {
        "password", "passwd", "secret", "token", "passphrase", "credential"};
    for (const auto word : kWords)
        if (text.find(word) != std::string::npos) return true;
    // "key" counts only as the whole name or as a trailing "_key", so "monkey" and "keyboard" are
    // not secret.
    return text == "key" || text.ends_with("_key") || text == "apikey";
}

bool stash_secrets(json& document, SecretStore& secrets, const std::string& prefix, bool is_patch) {
    if (!document.is_object()) return false;
    bool changed = false;
    for (auto it = document.begin(); it != document.end();) {
        const auto name = prefix + it.key();
        auto& value = it.value();
        if (!is_secret_field(it.key())) {
            // Recursion into a value that is not an object returns false at once, so arrays are
            // not searched; nested names read as "{prefix}outer.inner".
            changed = stash_secrets(value, secrets, name + ".", is_patch) || changed;
            ++it;
            continue;
        }
        // A mask in a full document leaves both the field and the stored secret unchanged; in a
        // patch the field is erased so that merging keeps the stored value.
        if (value.is_string() && value.get_ref<const std::string&>() == kSecretMask) {
            if (is_patch) {
                it = document.erase(it); // the stored secret stays as it is
                changed = true;
                continue;
            }
        } else if (value.is_null()) {
            secrets.remove(name);
        } else {
            // Non-string values are stored as their JSON text, so 1234 is stored as "1234".
            secrets.set(name, value.is_string() ? value.get<std::string>() : value.dump());
            value = std::string(kSecretMask);
            changed = true;
        }
        ++it;
    }
    return changed;
}

} // namespace qx::store
