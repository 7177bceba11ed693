/*
 * Keeps API keys in the api_keys table. create makes a random secret and stores only a salted hash
 * of it. list and the two remove calls work on the stored rows. verify hashes a presented secret
 * with each row's salt to find the matching row and stamp its use.
 */
#include "security/api_keys.h"

#include <sqlite3.h>

#include <ctime>
#include <stdexcept>

#include "common/utf8.h"
#include "security/key_crypto.h"

namespace qx::security {
namespace {

constexpr std::string_view key_prefix = "qx_";

std::string now_iso8601() {
    std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[32];
    // This fixed-width UTC form sorts as text in time order, which the ORDER BY in list relies on.
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

ApiKeyInfo info_from(const store::Row& row) {
    return {row.text(0), row.text(1), row.text(2), row.optional_text(3)};
}

} // namespace

CreatedApiKey ApiKeyStore::create(const std::string& name) {
    if (name.empty()) throw std::invalid_argument("The key name must not be empty");
    // The UTF-8 check must come first, because the code-point count below expects valid input.
    if (!is_valid_utf8(name)) throw std::invalid_argument("The key name must be UTF-8 text");
    // Characters as people count them (code points), not bytes: a Chinese name of 100
    // characters is as long as an English one.
    if (g_utf8_strlen(name.data(), static_cast<gssize>(name.size())) >
        static_cast<glong>(max_key_name_length))
        throw std::invalid_argument("The key name must be at most " +
                                    std::to_string(max_key_name_length) + " characters");
    CreatedApiKey created;
    // 32 random bytes give 64 hex digits after "qx_"; the id gets 16 hex digits and the salt 32.
    created.secret = std::string(key_prefix) + random_hex(32);
    created.info = {random_hex(8), name, now_iso8601(), std::nullopt};
    std::string salt = random_hex(16);
    try {
        m_database.exec(
            "INSERT INTO api_keys (id, name, salt, hash, created_at) "
            "VALUES (?, ?, ?, ?, ?)",
            {created.info.id, name, salt, hash_key(salt, created.secret), created.info.created_at});
    } catch (const store::DatabaseError& error) {
        // A unique-constraint failure becomes KeyNameTaken; any other database error is rethrown
        // unchanged.
        if (error.code() == SQLITE_CONSTRAINT_UNIQUE)
            throw KeyNameTaken("An API key named '" + name + "' already exists");
        throw;
    }
    return created;
}

std::vector<ApiKeyInfo> ApiKeyStore::list() {
    std::vector<ApiKeyInfo> keys;
    for (const auto& row : m_database.query(
             "SELECT id, name, created_at, last_used_at FROM api_keys ORDER BY created_at, name"))
        keys.push_back(info_from(row));
    return keys;
}

bool ApiKeyStore::remove_by_id(const std::string& id) {
    // True only when a row was deleted, so an unknown id gives false.
    return m_database.exec("DELETE FROM api_keys WHERE id = ?", {id}) > 0;
}

bool ApiKeyStore::remove_by_name(const std::string& name) {
    return m_database.exec("DELETE FROM api_keys WHERE name = ?", {name}) > 0;
}

bool ApiKeyStore::verify(const std::string& secret) {
    // Without the prefix no stored key can match, so nothing is queried or hashed.
    if (!secret.starts_with(key_prefix)) return false;
    // Every key is checked (no early exit), so timing does not tell which one matched.
    std::optional<std::string> matched;
    for (const auto& row : m_database.query("SELECT id, salt, hash FROM api_keys")) {
        // If two rows matched, the id of the last row read is recorded.
        if (equal_constant_time(hash_key(row.text(1), secret), row.text(2))) matched = row.text(0);
    }
    if (!matched) return false;
    // The use is stamped only after a match has been found.
    m_database.exec("UPDATE api_keys SET last_used_at = ? WHERE id = ?", {now_iso8601(), *matched});
    return true;
}

} // namespace qx::security
