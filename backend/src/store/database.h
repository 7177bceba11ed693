// The service's SQLite database: one connection shared by all threads, serialised by a
// lock. Every statement takes its inputs as bound parameters; SQL is never built from input.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

struct sqlite3;

namespace qx::store {

// A SQLite failure; keeps the extended result code and a copy of the message.
class DatabaseError : public std::runtime_error {
public:
    DatabaseError(int code, const std::string& message)
        : std::runtime_error(message), m_code(code) {}
    int code() const noexcept { return m_code; }

private:
    int m_code;
};

using Value = std::variant<std::nullptr_t, std::int64_t, double, std::string>;

// One result row; columns by index in the order of the SELECT.
class Row {
public:
    explicit Row(std::vector<Value> values) : m_values(std::move(values)) {}
    std::size_t size() const noexcept { return m_values.size(); }
    bool is_null(std::size_t column) const;
    std::int64_t integer(std::size_t column) const; // 0 for NULL
    double real(std::size_t column) const;          // 0.0 for NULL
    std::string text(std::size_t column) const;     // "" for NULL
    std::optional<std::string> optional_text(std::size_t column) const;
    const Value& value(std::size_t column) const;

private:
    std::vector<Value> m_values;
};

// One schema step: applied in order, each in its own transaction; the database's
// PRAGMA user_version counts the steps applied.
struct Migration {
    std::string description;
    std::string sql;
};

// The service's schema (deployments and their messages, API keys, settings, solution flags).
const std::vector<Migration>& schema_migrations();

class Database {
public:
    // Opens (creating if needed) the file in WAL mode and applies `migrations`.
    // Refuses a database whose schema is newer than this program knows.
    explicit Database(const std::filesystem::path& file,
                      const std::vector<Migration>& migrations = schema_migrations());
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // Runs one statement; returns the number of rows it changed.
    int exec(std::string_view sql, const std::vector<Value>& params = {});
    std::vector<Row> query(std::string_view sql, const std::vector<Value>& params = {});
    std::optional<Row> query_one(std::string_view sql, const std::vector<Value>& params = {});
    std::int64_t last_insert_rowid();
    int schema_version();

    // Runs `work` inside BEGIN IMMEDIATE … COMMIT; rolls back and rethrows on exception.
    // Other threads wait until the transaction ends. Nested calls join the outer one.
    template <typename Work> auto transaction(Work&& work) -> decltype(work()) {
        std::lock_guard lock(m_mutex);
        if (m_transaction_depth > 0) return run_nested(work);
        begin();
        try {
            if constexpr (std::is_void_v<decltype(work())>) {
                run_nested(work);
                commit();
            } else {
                auto result = run_nested(work);
                commit();
                return result;
            }
        } catch (...) {
            rollback();
            throw;
        }
    }

    const std::filesystem::path& file() const noexcept { return m_file; }

private:
    template <typename Work> auto run_nested(Work& work) -> decltype(work()) {
        struct Depth {
            int& depth;
            explicit Depth(int& d) : depth(d) { ++depth; }
            ~Depth() { --depth; }
        } depth(m_transaction_depth);
        return work();
    }
    void begin();
    void commit();
    void rollback() noexcept;
    void migrate(const std::vector<Migration>& migrations);

    std::filesystem::path m_file;
    sqlite3* m_handle = nullptr;
    std::recursive_mutex m_mutex;
    int m_transaction_depth = 0;
};

} // namespace qx::store
