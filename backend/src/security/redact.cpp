/*
 * Hides secrets in text bound for logs. redact_query works pair by pair on a query string.
 * redact_text runs three linear passes in turn (Bearer values, values after secret-looking names,
 * then our own keys), each building a new string from the spans it leaves alone plus "***".
 * mask_values replaces values known in advance.
 */
#include "security/redact.h"

#include "common/ascii.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace qx::security {
namespace {

constexpr std::array secret_words = {"key",  "token", "password", "passwd",     "secret",
                                     "auth", "pass",  "pwd",      "credential", "cookie"};

} // namespace

bool is_secret_name(std::string_view name) {
    // This is a substring match on the lower-cased name, so "api_key" and "Authorization" count,
    // and so does any name that merely contains a word, such as "passport".
    std::string lowered = ascii_lower(std::string(name));
    return std::any_of(secret_words.begin(), secret_words.end(),
                       [&](const char* word) { return lowered.find(word) != std::string::npos; });
}

std::string redact_query(std::string_view raw_query) {
    std::string result;
    std::size_t start = 0;
    // The `<=` lets a trailing '&' produce one last empty pair, so "a&" comes out as "a&"; an
    // empty query gives "".
    while (start <= raw_query.size()) {
        std::size_t end = raw_query.find('&', start);
        if (end == std::string_view::npos) end = raw_query.size();
        std::string_view pair = raw_query.substr(start, end - start);
        // The start > 0 test covers an empty first pair, so "&a" stays "&a".
        if (!result.empty() || start > 0) result += '&';
        std::size_t equals = pair.find('=');
        // Pairs without '=' are copied unchanged; "a=1&token=x" becomes "a=1&token=***".
        if (equals != std::string_view::npos && is_secret_name(pair.substr(0, equals)))
            result.append(pair.substr(0, equals)).append("=***");
        else
            result.append(pair);
        start = end + 1;
    }
    return result;
}

namespace {

// One pass over the text per rule, each linear in its length: outside input (paths, tool
// output) must never meet a backtracking matcher.

bool is_word_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.' || c == '-';
}
bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}
bool ends_value(char c) {
    return is_space(c) || c == '"' || c == '\'' || c == ',' || c == ';' || c == '&';
}
bool is_quote(char c) {
    return c == '"' || c == '\'';
}

std::size_t skip_spaces(std::string_view text, std::size_t at) {
    while (at < text.size() && is_space(text[at]))
        ++at;
    return at;
}

std::size_t value_end(std::string_view text, std::size_t at) {
    while (at < text.size() && !ends_value(text[at]))
        ++at;
    return at;
}

bool names_secret(std::string_view word) {
    // This list is narrower than secret_words (it has no "auth", "pass" or "cookie"), so
    // "Authorization" is not taken as a name here; its Bearer value is handled by
    // hide_bearer_values.
    static constexpr std::array words = {"key",    "token", "password",  "passwd",
                                         "secret", "pwd",   "credential"};
    std::string lowered = ascii_lower(std::string(word));
    return std::any_of(words.begin(), words.end(),
                       [&](const char* w) { return lowered.find(w) != std::string::npos; });
}

bool starts_with_lowered(std::string_view text, std::size_t at, std::string_view lower_word) {
    if (text.size() - at < lower_word.size()) return false;
    for (std::size_t i = 0; i < lower_word.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[at + i])) != lower_word[i]) return false;
    return true;
}

// "Bearer <value>" (any case) keeps the word and hides the value.
std::string hide_bearer_values(std::string_view text) {
    static constexpr std::string_view word = "bearer";
    std::string out;
    std::size_t copied = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t value = at + word.size();
        // At least one space must follow the word: "Bearer abc" becomes "Bearer ***", while
        // "bearerabc" is left alone.
        if (!starts_with_lowered(text, at, word) || skip_spaces(text, value) == value) {
            ++at;
            continue;
        }
        value = skip_spaces(text, value);
        std::size_t end = value_end(text, value);
        // A "Bearer" followed only by spaces, a quote or the end of the text hides nothing.
        if (end > value) {
            out.append(text.substr(copied, value - copied)).append("***");
            copied = end;
        }
        at = std::max(end, at + 1);
    }
    return out.append(text.substr(copied));
}

// "<name with a secret word><quote?> : or = <quote?><value>" hides the value.
std::string hide_named_values(std::string_view text) {
    std::string out;
    std::size_t copied = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        // Word characters include '.' and '-', so "db.password" and "X-API-Key" are each read as
        // one name.
        if (!is_word_char(text[at])) {
            ++at;
            continue;
        }
        std::size_t word_end = at;
        while (word_end < text.size() && is_word_char(text[word_end]))
            ++word_end;
        // For a name that is not secret, the scan resumes after the whole word, which keeps this
        // pass linear.
        std::size_t next = word_end;
        if (names_secret(text.substr(at, word_end - at))) {
            std::size_t cursor = word_end;
            // The optional quotes let JSON match: "password": "abc" becomes "password": "***", and
            // the value's closing quote is kept.
            if (cursor < text.size() && is_quote(text[cursor])) ++cursor;
            cursor = skip_spaces(text, cursor);
            if (cursor < text.size() && (text[cursor] == ':' || text[cursor] == '=')) {
                cursor = skip_spaces(text, cursor + 1);
                if (cursor < text.size() && is_quote(text[cursor])) ++cursor;
                std::size_t end = value_end(text, cursor);
                if (end > cursor) {
                    out.append(text.substr(copied, cursor - copied)).append("***");
                    // Scanning resumes after the hidden value, so the value itself is never read
                    // as a name.
                    copied = next = end;
                }
            }
        }
        at = next;
    }
    return out.append(text.substr(copied));
}

bool is_lower_hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

// Our own API keys ("qx_" and at least 16 hex digits) wherever they stand.
std::string hide_our_keys(std::string_view text) {
    static constexpr std::string_view prefix = "qx_";
    std::string out;
    std::size_t copied = 0;
    for (auto at = text.find(prefix); at != std::string_view::npos; at = text.find(prefix, at)) {
        std::size_t end = at + prefix.size();
        while (end < text.size() && is_lower_hex(text[end]))
            ++end;
        // At least 16 lower-case hex digits must follow; "qx_abc" or an upper-case run stays as it
        // is.
        if (end - at - prefix.size() >= 16) {
            out.append(text.substr(copied, at - copied)).append("qx_***");
            copied = end;
        }
        at = end;
    }
    return out.append(text.substr(copied));
}

} // namespace

std::string redact_text(std::string_view text) {
    std::string_view scanned = text.substr(0, std::min(text.size(), max_redacted_text));
    // Each pass runs on the output of the pass before it, innermost first.
    std::string result = hide_our_keys(hide_named_values(hide_bearer_values(scanned)));
    // Example: for a 20000-byte text, only the first 16384 bytes are scanned, the rest is not
    // copied, and the result ends with " [3616 more bytes cut]".
    if (scanned.size() < text.size())
        result += " [" + std::to_string(text.size() - scanned.size()) + " more bytes cut]";
    return result;
}

std::string mask_values(std::string text, const std::vector<std::string>& secrets) {
    static constexpr std::string_view mask = "***";
    for (const auto& secret : secrets) {
        if (secret.empty()) continue;
        // Past the mask: a secret made of '*' must not find its own replacement.
        for (auto at = text.find(secret); at != std::string::npos;
             at = text.find(secret, at + mask.size()))
            text.replace(at, secret.size(), mask);
    }
    return text;
}

} // namespace qx::security
