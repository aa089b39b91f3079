// Transaction state that belongs to SQLite, through real files: a batch whose end another
// connection's lock refuses. Nothing may be lost while success is reported.
#include <sqlite3.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "database/db_access.h"
#include "database/record.h"
#include "test_support.h"

namespace {

using test_support::TempDir;

// A name and one double, so that a batch binds one double per row.
struct BlockRow {
    int64_t id = -1;
    std::string name;
    double weight = 0.5;

    static constexpr const char* table_name = "BlockRows";

    template <class Ar>
    void VisitFields(Ar& ar) {
        ar.Visit(Field<std::string>("name", name)).Visit(Field<double>("weight", weight));
    }
};

BlockRow Row(std::string name) {
    BlockRow row;
    row.name = std::move(name);
    return row;
}

// The names stored in the file, read through a handle of its own, in id order.
std::vector<std::string> StoredNames(const std::string& path) {
    quillet::Logger logger;
    auto reader = DBAccess::CreateSQLite(path, logger, nullptr);
    std::vector<std::string> names;
    if (reader == nullptr) return {"<cannot open>"};
    std::string err;
    for (const BlockRow& row : reader->Select<BlockRow>(&err)) names.push_back(row.name);
    if (!err.empty()) names.push_back("<" + err + ">");
    return names;
}

bool InAutocommit(DBAccess& db) { return sqlite3_get_autocommit(db.sqlite->db.get()) != 0; }

// A batch that another connection's read transaction keeps from committing ("database is locked"
// at its end) stores nothing, and leaves no transaction open: the next write outside any block is
// committed, as it is after the same batch run as one statement.
TEST(SqliteBlocks, ABatchRefusedAtItsEndLeavesNoTransactionOpen) {
    quillet::SetOutput(nullptr);
    struct Case {
        const char* what;
        int variable_limit;  // 0: SQLite's own, which takes the batch as one statement
    };
    for (const Case& c : {Case{"several INSERTs", 10}, Case{"one INSERT", 0}}) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string path = dir.File("locked.db3");
        quillet::Logger logger;
        std::string err;
        auto writer = DBAccess::CreateSQLite(path, logger, &err);
        auto reader = DBAccess::CreateSQLite(path, logger, &err);
        ASSERT_NE(writer, nullptr) << err;
        ASSERT_NE(reader, nullptr) << err;
        ASSERT_TRUE(writer->CreateTable<BlockRow>(&err)) << err;
        if (c.variable_limit != 0) sqlite3_limit(writer->sqlite->db.get(), SQLITE_LIMIT_VARIABLE_NUMBER, c.variable_limit);
        std::vector<BlockRow> batch;
        for (int k = 0; k < 40; ++k) batch.push_back(Row("batch " + std::to_string(k)));
        ASSERT_EQ(writer->sqlite->BatchInsertText(batch).several, c.variable_limit != 0);

        // A read transaction of the other connection: its shared lock holds off every commit.
        ASSERT_TRUE(reader->BeginTransaction(&err)) << err;
        ASSERT_EQ(reader->Select<BlockRow>(&err).size(), 0u) << err;
        err = "untouched";
        EXPECT_FALSE(writer->BatchInsert(batch, &err));
        EXPECT_EQ(err, "database is locked");
        EXPECT_TRUE(writer->sqlite->failed);
        EXPECT_TRUE(InAutocommit(*writer)) << "a transaction of the batch is still open";
        ASSERT_TRUE(reader->EndTransaction(&err)) << err;

        BlockRow after = Row("after");
        EXPECT_TRUE(writer->Insert(after, &err)) << err;
        writer.reset();
        reader.reset();
        EXPECT_EQ(StoredNames(path), std::vector<std::string>{"after"});
    }
}

}  // namespace
