// Small key/value settings kept in the database as JSON (AI settings, editor switch, …).
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "store/database.h"

namespace qx::store {

class Settings {
public:
    explicit Settings(Database& database) : m_database(database) {}
    std::optional<nlohmann::json> get(const std::string& key);
    void set(const std::string& key, const nlohmann::json& value);

private:
    Database& m_database;
};

} // namespace qx::store
