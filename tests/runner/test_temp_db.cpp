// The temporary SQLite database of the database suite.
#include <sqlite3.h>

#include <filesystem>
#include <regex>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "db/temp_sqlite_db.h"
#include "schema/all_tables.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

// Tests the helper that creates a temporary SQLite database and then manages the file and the
// shared handle it returns. The tests cover the file's name and location, the ordered log records
// written while every server table is dropped and then recreated inside one transaction, and what
// closing, moving or sharing the handle does to the file. Tables reads the table names straight
// from the file through the SQLite C API, skipping the sqlite_-prefixed internal tables, so the
// result does not rely on the helper's own access layer. Its callback returns 0 so that
// sqlite3_exec keeps going through every row.
std::set<std::string> Tables(const std::string& path) {
    std::set<std::string> names;
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_exec(
        db, "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%';",
        [](void* arg, int, char** argv, char**) {
            static_cast<std::set<std::string>*>(arg)->insert(argv[0]);
            return 0;
        },
        &names, nullptr);
    sqlite3_close(db);
    return names;
}

TEST(TempDbPath, NameHasClockAndRandomParts) {
    // Two calls in a row must give different names, so the random part must vary even when the
    // clock part is the same.
    const std::string a = MakeTempDbPath(), b = MakeTempDbPath();
    const fs::path path(a);
    EXPECT_EQ(path.parent_path(), fs::temp_directory_path());
    // The name must be the prefix, then exactly 16 digits, then one or more digits, then the .db3
    // extension.
    EXPECT_TRUE(std::regex_match(path.filename().string(), std::regex("ky_testdb_[0-9]{16}_[0-9]+\\.db3")))
        << path.filename();
    EXPECT_NE(a, b);
}

TEST(TempDb, FreshDatabaseLogsDropsBlockAndCreatesInOrderAndHoldsFortyTables) {
    test_support::LogCapture capture;
    quillet::Logger logger;
    // The preset text shows whether a successful creation writes to the error output; it must stay
    // unchanged.
    std::string err = "untouched";
    TempSqliteDb temp = CreateTempSqliteDb(logger, &err);
    ASSERT_NE(temp.db, nullptr) << err;
    EXPECT_EQ(err, "untouched");
    ASSERT_TRUE(fs::exists(temp.path));

    std::vector<std::string> names;
    // The templated lambda is called once per server record type, in the order the tables are
    // created, which is also the order of the expected DROP and CREATE records.
    ForEachServerTable([&]<class R>() { names.push_back(R::table_name); });
    ASSERT_EQ(names.size(), 40u);
    std::vector<std::string> expected;
    // Each expected string only needs to be a prefix of its record, so trailing fields on a
    // captured line are allowed.
    expected.push_back("{\"c2\":\"db_sqlite\",\"msg\":\"not an error\",\"level\":\"info\",\"msg\":\"open db file\"}");
    for (const auto& name : names) {
        expected.push_back("{\"c2\":\"db_sqlite\",\"sql\":\"DROP TABLE IF EXISTS [" + name +
                           "];\",\"level\":\"info\",\"msg\":\"execute sql\"}");
    }
    expected.push_back("{\"c2\":\"db_sqlite\",\"level\":\"info\",\"msg\":\"begin transaction block\"}");
    for (const auto& name : names) {
        // A CREATE record is matched only up to its id column, because the rest of the column list
        // differs from table to table.
        expected.push_back("{\"c2\":\"db_sqlite\",\"sql\":\"CREATE TABLE [" + name + "] ( [id] INTEGER PRIMARY KEY");
    }
    expected.push_back(
        "{\"c2\":\"db_sqlite\",\"sql\":\"END TRANSACTION;\",\"level\":\"info\",\"msg\":\"transaction block finished\"}");
    // SQLite's own warnings (the refused second registration of its log hook) are not the
    // database's records.
    std::vector<std::string> lines;
    for (const auto& line : capture.Lines()) {
        // rfind with start position 0 is a starts-with test, so a line is dropped only when it
        // begins with the c1 field.
        if (line.rfind("{\"c1\":\"ky\"", 0) != 0) lines.push_back(line);
    }
    ASSERT_EQ(lines.size(), expected.size());
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].substr(0, expected[i].size()), expected[i]) << "record " << i;
    }
    // Comparing sets checks which tables exist in the file, whatever order they are in.
    EXPECT_EQ(Tables(temp.path), std::set<std::string>(names.begin(), names.end()));
    EXPECT_FALSE(temp.db->sqlite->failed);
}

TEST(TempDb, CloseReleasesThenRemovesAndIsIdempotent) {
    quillet::SetOutput(nullptr);
    quillet::Logger logger;
    TempSqliteDb temp = CreateTempSqliteDb(logger, nullptr);
    ASSERT_NE(temp.db, nullptr);
    const std::string path = temp.path;
    // A weak_ptr does not keep the handle alive, so expired() is true only if Close released the
    // last owner.
    std::weak_ptr<DBAccess> handle = temp.db;
    temp.Close();
    EXPECT_TRUE(handle.expired());
    EXPECT_FALSE(fs::exists(path));
    EXPECT_TRUE(temp.path.empty());
    // A second Close on an already emptied holder must leave it empty and must not fail.
    temp.Close();
    EXPECT_TRUE(temp.path.empty());
}

TEST(TempDb, SharedHandleOutlivesTheHolder) {
    quillet::SetOutput(nullptr);
    quillet::Logger logger;
    TempSqliteDb temp = CreateTempSqliteDb(logger, nullptr);
    ASSERT_NE(temp.db, nullptr);
    std::shared_ptr<DBAccess> other = temp.db;
    const std::string path = temp.path;
    temp.Close();
    // The other holder still has an open database; the removed name does not matter to it.
    EXPECT_FALSE(fs::exists(path));
    // The brackets quote the table name, because ORDER is an SQL keyword.
    EXPECT_TRUE(other->sqlite->Exec("SELECT count(*) FROM [Order];", nullptr));
}

TEST(TempDb, MoveAssignmentClosesWhatWasHeld) {
    quillet::SetOutput(nullptr);
    quillet::Logger logger;
    TempSqliteDb first = CreateTempSqliteDb(logger, nullptr);
    TempSqliteDb second = CreateTempSqliteDb(logger, nullptr);
    const std::string first_path = first.path, second_path = second.path;
    // Move assignment must close the file that first held before taking over second's path and
    // handle.
    first = std::move(second);
    EXPECT_FALSE(fs::exists(first_path));
    EXPECT_EQ(first.path, second_path);
    EXPECT_TRUE(second.path.empty());
    EXPECT_EQ(second.db, nullptr);
    auto& self = first;
    // Self move assignment goes through a reference so that the held path and handle are kept.
    first = std::move(self);  // onto itself: nothing happens
    EXPECT_EQ(first.path, second_path);
    ASSERT_NE(first.db, nullptr);
    first.Close();
    EXPECT_FALSE(fs::exists(second_path));
}

TEST(TempDb, RemovalFailuresAreIgnored) {
    // A holder built with an empty path and a null handle; removing its file must do nothing.
    TempSqliteDb holder("", nullptr);
    holder.RemoveDbFile();  // nothing to remove
    test_support::TempDir dir;
    const std::string occupied = dir.File("occupied");
    fs::create_directories(fs::path(occupied) / "child");
    // The path now names a non-empty directory, so removing it as a file fails; Close must swallow
    // that and still clear the path.
    holder.path = occupied;  // a non-empty directory cannot be removed as a file
    EXPECT_NO_THROW(holder.Close());
    EXPECT_TRUE(holder.path.empty());
}

}  // namespace
