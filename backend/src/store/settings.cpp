/*
 * Keeps each setting as one row of JSON text keyed by name; set overwrites an existing key in
 * place and get parses the text back.
 */
#include "store/settings.h"

namespace qx::store {

std::optional<nlohmann::json> Settings::get(const std::string& key) {
    auto row = m_database.query_one("SELECT value FROM settings WHERE key = ?", {key});
    if (!row) return std::nullopt;
    // Parsing without exceptions means a stored value that is not valid JSON reads as absent
    // instead of throwing.
    auto value = nlohmann::json::parse(row->text(0), nullptr, false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

void Settings::set(const std::string& key, const nlohmann::json& value) {
    m_database.exec("INSERT INTO settings (key, value) VALUES (?, ?) "
                    "ON CONFLICT(key) DO UPDATE SET value = excluded.value",
                    {key, value.dump()});
}

} // namespace qx::store
