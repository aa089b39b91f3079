// All server tables on a real SQLite file.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "quillet/logger.h"
#include "table_lifecycle.h"
#include "test_support.h"

namespace {

// Reads the file through a connection of its own, so the check does not go through the code
// under test.
std::vector<std::string> SqliteColumns(const std::string& path, const std::string& table) {
    // sqlite3_open_v2 usually sets raw even on failure, so sqlite3_errmsg can report the cause,
    // and closing a null handle is a no-op.
    sqlite3* raw = nullptr;
    std::vector<std::string> out;
    // Read-only without SQLITE_OPEN_CREATE, so a missing file fails here instead of being created.
    if (sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << "cannot open " << path << ": " << sqlite3_errmsg(raw);
        sqlite3_close(raw);
        return out;
    }
    sqlite3_stmt* stmt = nullptr;
    const std::string sql = "SELECT name, type FROM pragma_table_info(?1) ORDER BY cid";
    if (sqlite3_prepare_v2(raw, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK) {
        // SQLITE_TRANSIENT makes SQLite copy the name before binding.
        sqlite3_bind_text(stmt, 1, table.c_str(), -1, SQLITE_TRANSIENT);
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            out.push_back(std::string(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0))) + " " +
                          reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1)));
        }
    } else {
        ADD_FAILURE() << sqlite3_errmsg(raw);
    }
    // sqlite3_finalize on a null statement is a no-op, so this line also covers the failed-prepare
    // branch.
    sqlite3_finalize(stmt);
    sqlite3_close(raw);
    return out;
}

// The database file lives in a TempDir, which deletes it when the test ends.
TEST(ServerTablesSqlite, DropCreateInOneTransactionDrop) {
    quillet::SetOutput(nullptr);
    quillet::Logger logger;
    test_support::TempDir dir;
    const std::string path = dir.File("server_tables.db3");
    std::string err;
    auto db = DBAccess::CreateSQLite(path, logger, &err);
    ASSERT_TRUE(db) << err;

    // SQLite reports declared types as written, so the id is expected as "INTEGER" and the other
    // columns use ColumnKind::sqlite.
    schema_expect::DropCreateDropAll(
        *db, [&](const std::string& table) { return SqliteColumns(path, table); }, "INTEGER",
        [](const schema_expect::ColumnKind& kind) { return kind.sqlite; });
}

}  // namespace
