// Database: schema migrations, bound parameters, transactions and error codes.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "store/database.h"
#include "support/service_process.h"

namespace {

using qx::store::Database;
using qx::store::DatabaseError;
using qx::store::Migration;
using qx::testing::TempDir;

TEST(DatabaseMigrations, FreshDatabaseGetsTheWholeSchemaAndReopeningChangesNothing) {
    TempDir dir;
    auto file = dir.path() / "q.db";
    // The default constructor applies schema_migrations(), and schema_version counts the applied
    // steps, so a fresh file ends at the size of that list.
    int expected = static_cast<int>(qx::store::schema_migrations().size());
    {
        Database db(file);
        EXPECT_EQ(db.schema_version(), expected);
        db.exec("INSERT INTO settings (key, value) VALUES (?, ?)",
                {std::string("k"), std::string("1")});
        // Opening a database switches it to write-ahead logging.
        EXPECT_EQ(db.query_one("PRAGMA journal_mode")->text(0), "wal");
    }
    // Reopening finds the version already current, runs nothing and keeps the row.
    Database again(file);
    EXPECT_EQ(again.schema_version(), expected);
    EXPECT_EQ(
        again.query_one("SELECT value FROM settings WHERE key = ?", {std::string("k")})->text(0),
        "1");
}

TEST(DatabaseMigrations, AppliesOnlyTheMissingStepsInOrder) {
    TempDir dir;
    auto file = dir.path() / "q.db";
    // A migration is a name and its SQL; unlike exec, one step may hold several statements.
    std::vector<Migration> first = {{"one", "CREATE TABLE a (x INTEGER);"}};
    { Database db(file, first); }
    auto both = first;
    both.push_back(
        {"two", "ALTER TABLE a ADD COLUMN y TEXT; INSERT INTO a (x, y) VALUES (1, 'b');"});
    // Reopening with the longer list runs only step two; running step one again would fail, since
    // table a already exists.
    Database db(file, both);
    EXPECT_EQ(db.schema_version(), 2);
    EXPECT_EQ(db.query_one("SELECT y FROM a WHERE x = 1")->text(0), "b");
}

TEST(DatabaseMigrations, FailingStepRollsBackAndKeepsTheVersion) {
    TempDir dir;
    auto file = dir.path() / "q.db";
    // The broken step inserts a row, then fails on an existing table, and its insert must be
    // rolled back with it.
    std::vector<Migration> steps = {{"one", "CREATE TABLE a (x INTEGER);"},
                                    {"broken", "INSERT INTO a VALUES (1); CREATE TABLE a (x);"}};
    EXPECT_THROW(Database(file, steps), DatabaseError);
    // Reopening with only the first step reads the resulting state without trying the broken step
    // again.
    Database db(file, {steps[0]});
    EXPECT_EQ(db.schema_version(), 1);
    EXPECT_EQ(db.query_one("SELECT COUNT(*) FROM a")->integer(0), 0);
}

TEST(DatabaseMigrations, RefusesADatabaseFromANewerProgram) {
    TempDir dir;
    auto file = dir.path() / "q.db";
    { Database db(file, {{"one", "CREATE TABLE a (x);"}, {"two", "CREATE TABLE b (x);"}}); }
    try {
        // The file records two applied steps, but only one is known here, so opening is refused
        // with a message containing "newer".
        Database db(file, {{"one", "CREATE TABLE a (x);"}});
        FAIL() << "opened a newer schema";
    } catch (const DatabaseError& error) {
        EXPECT_NE(std::string(error.what()).find("newer"), std::string::npos);
    }
}

TEST(Database, ParametersAreDataNeverSql) {
    TempDir dir;
    Database db(dir.path() / "q.db");
    std::string hostile = "x'); DROP TABLE settings; --";
    // The hostile text is bound as a value and stored literally as the key.
    db.exec("INSERT INTO settings (key, value) VALUES (?, ?)", {hostile, std::string("v")});
    EXPECT_EQ(db.query_one("SELECT key FROM settings")->text(0), hostile);
    // Two statements in one call are refused rather than half-run.
    EXPECT_THROW(db.exec("DELETE FROM settings; DROP TABLE settings"), DatabaseError);
    EXPECT_EQ(db.query_one("SELECT COUNT(*) FROM settings")->integer(0), 1);
    // Parameters must match placeholders: one ? with nothing bound throws.
    EXPECT_THROW(db.exec("SELECT ?", {}), DatabaseError);
}

TEST(Database, TransactionRollsBackOnExceptionAndErrorsKeepTheExtendedCode) {
    TempDir dir;
    Database db(dir.path() / "q.db");
    // The lambda runs inside a transaction; its exception propagates unchanged after the rollback,
    // so the insert leaves no row.
    EXPECT_THROW(db.transaction([&] {
        db.exec("INSERT INTO settings (key, value) VALUES ('a', '1')");
        throw std::runtime_error("stop");
    }),
                 std::runtime_error);
    EXPECT_EQ(db.query_one("SELECT COUNT(*) FROM settings")->integer(0), 0);

    db.exec("INSERT INTO settings (key, value) VALUES ('a', '1')");
    try {
        db.exec("INSERT INTO settings (key, value) VALUES ('a', '2')");
        FAIL() << "duplicate key accepted";
    } catch (const DatabaseError& error) {
        // The key column of settings is its primary key. The error keeps SQLite's extended code,
        // and its message keeps SQLite's UNIQUE wording.
        EXPECT_EQ(error.code(), SQLITE_CONSTRAINT_PRIMARYKEY);
        EXPECT_NE(std::string(error.what()).find("UNIQUE"), std::string::npos);
    }
}

} // namespace
