// The CREATE TABLE and DROP TABLE statements of every server table, in both dialects.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "database/statements.h"
#include "expected_tables.h"
#include "schema/all_tables.h"

namespace {

using schema_expect::Columns;

// One table's name with the CREATE TABLE text produced for each dialect.
struct Generated {
    std::string table;
    std::string pg;
    std::string sqlite;
};

// Tables come out in ForEachServerTable order, and the test compares them by index with
// ServerTables(), so both must list the tables in the same order.
std::vector<Generated> GenerateAll() {
    std::vector<Generated> out;
    ForEachServerTable([&]<class R>() {
        out.push_back({R::table_name, PgColumnDefArchive().CreateTableSql<R>(),
                       SqliteColumnDefArchive().CreateTableSql<R>()});
    });
    return out;
}

// For a table T with one column a of pg kind TEXT, this gives: CREATE TABLE "T" (id integer
// primary key generated always as identity, "a" TEXT);
std::string ExpectedPg(const std::string& table, const Columns& columns) {
    std::string sql = "CREATE TABLE \"" + table + "\" (id integer primary key generated always as identity";
    for (const auto& c : columns) sql += std::string(", \"") + c.name + "\" " + c.kind.pg;
    return sql + ");";
}

// Uses bracket quoting and a space after "(". For example, T with column a gives: CREATE TABLE [T]
// ( [id] INTEGER PRIMARY KEY AUTOINCREMENT, [a] TEXT);
std::string ExpectedSqlite(const std::string& table, const Columns& columns) {
    std::string sql = "CREATE TABLE [" + table + "] ( [id] INTEGER PRIMARY KEY AUTOINCREMENT";
    for (const auto& c : columns) sql += std::string(", [") + c.name + "] " + c.kind.sqlite;
    return sql + ");";
}

TEST(ServerTableStatements, EveryTableHasIdThenItsColumnsInOrder) {
    const auto generated = GenerateAll();
    const auto& expected = schema_expect::ServerTables();
    // Both counts are fixed, so adding or removing a server table means updating this number as
    // well as the expected list.
    ASSERT_EQ(generated.size(), 40u);
    ASSERT_EQ(expected.size(), 40u);
    for (size_t i = 0; i < expected.size(); ++i) {
        const auto& want = expected[i];
        // The trace numbers tables from 1, so a failure names both the position and the table.
        SCOPED_TRACE(std::string("table #") + std::to_string(i + 1) + " " + want.name);
        // Checks the expected list against itself: the declared column count must match the
        // columns actually written out.
        EXPECT_EQ(want.columns.size(), want.column_count);
        EXPECT_EQ(generated[i].table, want.name);
        EXPECT_EQ(generated[i].pg, ExpectedPg(want.name, want.columns));
        EXPECT_EQ(generated[i].sqlite, ExpectedSqlite(want.name, want.columns));
    }
}

struct FullStatements {
    const char* table;
    std::string pg_create;
    std::string sqlite_create;
    std::string pg_drop;
    std::string sqlite_drop;
};

// Collects the name and all four statements from the code under test for one row type.
template <class R>
FullStatements Build() {
    return {R::table_name, PgColumnDefArchive().CreateTableSql<R>(), SqliteColumnDefArchive().CreateTableSql<R>(),
            DropTableSql<R, PgDialect>(), DropTableSql<R, SqliteDialect>()};
}

TEST(ServerTableStatements, StatementsWrittenOutInFull) {
    // The wanted strings are written out in full and not built by ExpectedPg or ExpectedSqlite, so
    // a mistake shared by those builders and the generator still shows up here.
    const std::vector<std::pair<FullStatements, FullStatements>> cases = {
        {Build<Group>(),
         {"Group",
          "CREATE TABLE \"Group\" (id integer primary key generated always as identity, \"parent_group_id\" "
          "BIGINT, \"group_name\" TEXT, \"deleted\" BOOLEAN);",
          "CREATE TABLE [Group] ( [id] INTEGER PRIMARY KEY AUTOINCREMENT, [parent_group_id] INTEGER, "
          "[group_name] TEXT, [deleted] NUMERIC);",
          "DROP TABLE IF EXISTS \"Group\";", "DROP TABLE IF EXISTS [Group];"}},
        {Build<RateLimit>(),
         {"RateLimit",
          "CREATE TABLE \"RateLimit\" (id integer primary key generated always as identity, \"interface\" TEXT, "
          "\"rate\" BIGINT, \"refill_rate\" BIGINT);",
          "CREATE TABLE [RateLimit] ( [id] INTEGER PRIMARY KEY AUTOINCREMENT, [interface] TEXT, [rate] "
          "INTEGER, [refill_rate] INTEGER);",
          "DROP TABLE IF EXISTS \"RateLimit\";", "DROP TABLE IF EXISTS [RateLimit];"}},
        {Build<FrontCoreStatus>(),
         {"FrontCoreStatus",
          "CREATE TABLE \"FrontCoreStatus\" (id integer primary key generated always as identity, "
          "\"trading_day\" BIGINT, \"status\" TEXT);",
          "CREATE TABLE [FrontCoreStatus] ( [id] INTEGER PRIMARY KEY AUTOINCREMENT, [trading_day] INTEGER, "
          "[status] TEXT);",
          "DROP TABLE IF EXISTS \"FrontCoreStatus\";", "DROP TABLE IF EXISTS [FrontCoreStatus];"}},
        {Build<Settlement>(),
         {"Settlement",
          "CREATE TABLE \"Settlement\" (id integer primary key generated always as identity, \"trading_day\" "
          "BIGINT, \"user_key\" TEXT, \"state\" TEXT, \"settlement\" TEXT);",
          "CREATE TABLE [Settlement] ( [id] INTEGER PRIMARY KEY AUTOINCREMENT, [trading_day] INTEGER, "
          "[user_key] TEXT, [state] TEXT, [settlement] TEXT);",
          "DROP TABLE IF EXISTS \"Settlement\";", "DROP TABLE IF EXISTS [Settlement];"}},
    };
    for (const auto& [got, want] : cases) {
        SCOPED_TRACE(want.table);
        // EXPECT_STREQ compares the characters, because both names are const char* and EXPECT_EQ
        // would compare pointers.
        EXPECT_STREQ(got.table, want.table);
        EXPECT_EQ(got.pg_create, want.pg_create);
        EXPECT_EQ(got.sqlite_create, want.sqlite_create);
        EXPECT_EQ(got.pg_drop, want.pg_drop);
        EXPECT_EQ(got.sqlite_drop, want.sqlite_drop);
    }
}

}  // namespace
