#include "store/database.h"

#include <sqlite3.h>

#include <string>

namespace qx::store {
namespace {

// SQLITE_ROW and SQLITE_DONE are normal results of a step, not failures. Without a handle, as
// after a failed open, the message and code come from the result code alone.
void check(sqlite3* handle, int rc, std::string_view what) {
    if (rc == SQLITE_OK || rc == SQLITE_ROW || rc == SQLITE_DONE) return;
    std::string message(what);
    message += ": ";
    message += handle ? sqlite3_errmsg(handle) : sqlite3_errstr(rc);
    int code = handle ? sqlite3_extended_errcode(handle) : rc;
    throw DatabaseError(code, message);
}

// Owner of one prepared statement.
class Statement {
public:
    Statement(sqlite3* handle, std::string_view sql) : m_handle(handle) {
        const char* tail = nullptr;
        check(
            m_handle,
            sqlite3_prepare_v2(m_handle, sql.data(), static_cast<int>(sql.size()), &m_stmt, &tail),
            "prepare");
        // tail points just past the first statement; anything there other than whitespace or
        // semicolons is a second statement, so "SELECT 1;" passes and "SELECT 1; DELETE FROM t"
        // throws.
        if (tail && std::string_view(tail).find_first_not_of(" \t\r\n;") != std::string_view::npos)
            throw DatabaseError(SQLITE_MISUSE, "prepare: one statement expected");
    }
    ~Statement() { sqlite3_finalize(m_stmt); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    void bind(const std::vector<Value>& params) {
        // The counts must match exactly, because SQLite would silently treat an unbound parameter
        // as NULL.
        if (static_cast<int>(params.size()) != sqlite3_bind_parameter_count(m_stmt))
            throw DatabaseError(SQLITE_RANGE, "bind: wrong number of parameters");
        for (std::size_t i = 0; i < params.size(); ++i) {
            // SQLite numbers parameters from 1.
            int index = static_cast<int>(i) + 1;
            int rc = std::visit(
                [&](const auto& value) {
                    using T = std::decay_t<decltype(value)>;
                    if constexpr (std::is_same_v<T, std::nullptr_t>)
                        return sqlite3_bind_null(m_stmt, index);
                    else if constexpr (std::is_same_v<T, std::int64_t>)
                        return sqlite3_bind_int64(m_stmt, index, value);
                    else if constexpr (std::is_same_v<T, double>)
                        return sqlite3_bind_double(m_stmt, index, value);
                    else
                        return sqlite3_bind_text(m_stmt, index, value.data(),
                                                 static_cast<int>(value.size()), SQLITE_TRANSIENT);
                },
                params[i]);
            check(m_handle, rc, "bind");
        }
    }

    // Steps once; true while a row is available.
    bool step() {
        int rc = sqlite3_step(m_stmt);
        check(m_handle, rc, "step");
        // SQLITE_DONE returns false and ends the caller's loop; every error has already thrown in
        // check.
        return rc == SQLITE_ROW;
    }

    Row row() const {
        int count = sqlite3_column_count(m_stmt);
        std::vector<Value> values;
        values.reserve(count);
        for (int i = 0; i < count; ++i)
            values.push_back(column(i));
        return Row(std::move(values));
    }

private:
    Value column(int i) const {
        switch (sqlite3_column_type(m_stmt, i)) {
        case SQLITE_NULL:
            return nullptr;
        case SQLITE_INTEGER:
            return static_cast<std::int64_t>(sqlite3_column_int64(m_stmt, i));
        case SQLITE_FLOAT:
            return sqlite3_column_double(m_stmt, i);
        default: {
            // Text and blob columns are both read as raw bytes with an explicit length, so
            // embedded NULs survive; a null pointer for an empty value becomes "".
            auto text = reinterpret_cast<const char*>(sqlite3_column_blob(m_stmt, i));
            return std::string(text ? text : "", sqlite3_column_bytes(m_stmt, i));
        }
        }
    }

    sqlite3* m_handle;
    sqlite3_stmt* m_stmt = nullptr;
};

} // namespace

bool Row::is_null(std::size_t column) const {
    return std::holds_alternative<std::nullptr_t>(value(column));
}

std::int64_t Row::integer(std::size_t column) const {
    const Value& v = value(column);
    if (auto i = std::get_if<std::int64_t>(&v)) return *i;
    // Reals are truncated toward zero (2.9 gives 2); text goes through stoll, which throws on
    // non-numeric text.
    if (auto d = std::get_if<double>(&v)) return static_cast<std::int64_t>(*d);
    if (auto s = std::get_if<std::string>(&v)) return std::stoll(*s);
    return 0;
}

double Row::real(std::size_t column) const {
    const Value& v = value(column);
    if (auto d = std::get_if<double>(&v)) return *d;
    if (auto i = std::get_if<std::int64_t>(&v)) return static_cast<double>(*i);
    if (auto s = std::get_if<std::string>(&v)) return std::stod(*s);
    return 0.0;
}

std::string Row::text(std::size_t column) const {
    return optional_text(column).value_or("");
}

std::optional<std::string> Row::optional_text(std::size_t column) const {
    const Value& v = value(column);
    if (auto s = std::get_if<std::string>(&v)) return *s;
    if (auto i = std::get_if<std::int64_t>(&v)) return std::to_string(*i);
    // to_string prints six decimals, so 1.5 becomes "1.500000".
    if (auto d = std::get_if<double>(&v)) return std::to_string(*d);
    return std::nullopt;
}

const Value& Row::value(std::size_t column) const {
    // Every accessor goes through here, so a bad index throws DatabaseError instead of reading
    // past the vector.
    if (column >= m_values.size()) throw DatabaseError(SQLITE_RANGE, "column index out of range");
    return m_values[column];
}

Database::Database(const std::filesystem::path& file, const std::vector<Migration>& migrations)
    : m_file(file) {
    int rc = sqlite3_open_v2(file.c_str(), &m_handle,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                             nullptr);
    // A failed open can still allocate a handle, which must be closed before throwing.
    if (rc != SQLITE_OK) {
        std::string message = "open " + file.string() + ": " +
                              (m_handle ? sqlite3_errmsg(m_handle) : sqlite3_errstr(rc));
        sqlite3_close(m_handle);
        throw DatabaseError(rc, message);
    }
    try {
        sqlite3_extended_result_codes(m_handle, 1);
        // Waits up to 5000 ms for locks held by other connections to the same file before
        // reporting busy.
        sqlite3_busy_timeout(m_handle, 5000);
        query("PRAGMA journal_mode=WAL");
        exec("PRAGMA foreign_keys=ON");
        exec("PRAGMA synchronous=NORMAL");
        migrate(migrations);
    } catch (...) {
        sqlite3_close(m_handle);
        throw;
    }
}

Database::~Database() {
    sqlite3_close(m_handle);
}

int Database::exec(std::string_view sql, const std::vector<Value>& params) {
    std::lock_guard lock(m_mutex);
    Statement statement(m_handle, sql);
    statement.bind(params);
    while (statement.step()) {
    }
    // Reports sqlite3_changes for the connection, taken while the lock is still held.
    return sqlite3_changes(m_handle);
}

std::vector<Row> Database::query(std::string_view sql, const std::vector<Value>& params) {
    std::lock_guard lock(m_mutex);
    Statement statement(m_handle, sql);
    statement.bind(params);
    std::vector<Row> rows;
    while (statement.step())
        rows.push_back(statement.row());
    return rows;
}

// Runs the full query and keeps only the first row; any further rows are discarded.
std::optional<Row> Database::query_one(std::string_view sql, const std::vector<Value>& params) {
    auto rows = query(sql, params);
    if (rows.empty()) return std::nullopt;
    return std::move(rows.front());
}

// The id comes from the shared connection, so it belongs to the caller's insert only if no other
// thread inserted in between, as inside one transaction.
std::int64_t Database::last_insert_rowid() {
    std::lock_guard lock(m_mutex);
    return sqlite3_last_insert_rowid(m_handle);
}

int Database::schema_version() {
    return static_cast<int>(query_one("PRAGMA user_version")->integer(0));
}

// Takes no lock of its own; it is reached only through transaction(), which already holds m_mutex.
// IMMEDIATE takes the write lock at the start instead of on the first write.
void Database::begin() {
    check(m_handle, sqlite3_exec(m_handle, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), "begin");
}

void Database::commit() {
    check(m_handle, sqlite3_exec(m_handle, "COMMIT", nullptr, nullptr, nullptr), "commit");
}

// Runs inside a catch block that rethrows the original error, so its own result is ignored and it
// must not throw.
void Database::rollback() noexcept {
    sqlite3_exec(m_handle, "ROLLBACK", nullptr, nullptr, nullptr);
}

// With user_version 2 and four migrations, steps 2 and 3 (the third and fourth scripts) run,
// leaving version 4; a version of 5 with four known migrations throws instead.
void Database::migrate(const std::vector<Migration>& migrations) {
    int version = schema_version();
    int known = static_cast<int>(migrations.size());
    if (version > known)
        throw DatabaseError(SQLITE_ERROR,
                            m_file.string() + " has schema version " + std::to_string(version) +
                                ", newer than this program's " + std::to_string(known));
    for (int step = version; step < known; ++step) {
        // Each script and its version bump commit together, so a failing step leaves the database
        // at the previous version.
        transaction([&] {
            // Schema scripts are constants of this program, never input, so they may hold
            // several statements.
            char* error = nullptr;
            int rc = sqlite3_exec(m_handle, migrations[step].sql.c_str(), nullptr, nullptr, &error);
            if (rc != SQLITE_OK) {
                std::string message = "migration " + std::to_string(step + 1) + " (" +
                                      migrations[step].description +
                                      "): " + (error ? error : sqlite3_errstr(rc));
                // sqlite3_free accepts a null pointer, so this is correct when no message was set.
                sqlite3_free(error);
                throw DatabaseError(sqlite3_extended_errcode(m_handle), message);
            }
            // PRAGMA takes no parameters; the value is our own step counter.
            exec("PRAGMA user_version = " + std::to_string(step + 1));
        });
    }
}

} // namespace qx::store
