// The API keys that let other machines use the API while LAN access is on. Only a salted
// hash of each key is stored; the key itself exists once, in the answer to `create`.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "store/database.h"

namespace qx::security {

struct ApiKeyInfo {
    std::string id;
    std::string name;
    std::string created_at;                  // ISO 8601, UTC
    std::optional<std::string> last_used_at; // ISO 8601, UTC
};

struct CreatedApiKey {
    ApiKeyInfo info;
    std::string secret; // shown to the user once, never stored
};

class ApiKeyStore {
public:
    explicit ApiKeyStore(store::Database& database) : m_database(database) {}

    // Throws std::invalid_argument for an empty or over-long name, and
    // std::logic_error (KeyNameTaken) when the name is in use.
    CreatedApiKey create(const std::string& name);
    std::vector<ApiKeyInfo> list();
    bool remove_by_id(const std::string& id);
    bool remove_by_name(const std::string& name);
    // True when `secret` is a current key; records its use.
    bool verify(const std::string& secret);

private:
    store::Database& m_database;
};

class KeyNameTaken : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

// Characters (Unicode code points), not bytes.
inline constexpr std::size_t max_key_name_length = 100;

} // namespace qx::security
