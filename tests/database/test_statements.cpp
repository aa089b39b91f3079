// Generated statement texts, both dialects, against the expected texts.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "backend.h"
#include "database/db_access.h"
#include "db/test_records.h"
#include "test_support.h"

namespace {

struct EmptyRecord {
    int64_t id = -1;
    static const char* const table_name;
    template <class Ar>
    void VisitFields(Ar&) {}
};
const char* const EmptyRecord::table_name = "Empty";

struct KindRecord {
    int32_t date = 20240101;
    double two = 0, four = 0;
    int64_t big = 0;
    static const char* const table_name;
    template <class Ar>
    void VisitFields(Ar& ar) {
        ar.Visit(Field<DbDate>("as_date", date))
            .Visit(Field("as_int", date))
            .Visit(Field<DbNumeric<20, 2>>("two", two))
            .Visit(Field<DbNumeric<20, 4>>("four", four))
            .Visit(Field("big", big));
    }
};
const char* const KindRecord::table_name = "Kinds";

// A connection is needed for libpq's escaping of text literals.
class Statements : public testing::Test {
protected:
    void SetUp() override {
        quillet::SetOutput(nullptr);
        test_support::PgLogin login;
        db = DBAccess::CreatePostgreSQL(login.host, login.port, login.user, login.password, login.dbname, logger,
                                        &err);
        ASSERT_NE(db, nullptr) << err;
    }
    PGconn* conn() { return db->pg->conn.get(); }

    quillet::Logger logger;
    std::string err;
    std::shared_ptr<DBAccess> db;
};

TestStruct ExampleRecord() {
    TestStruct t;
    t.id = 1;
    t.name = "zhang";
    t.age = 10;
    t.weight = 33.3;
    return t;
}

TEST_F(Statements, TextsOfBothDialects) {
    const TestStruct t = ExampleRecord();
    const std::vector<TestStruct> two = {t, t};
    ReservedStruct r;
    const std::vector<std::string> index_columns = {"name", "age"};
    struct Case {
        const char* what;
        std::function<std::string()> build;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"pg create", [] { return PgColumnDefArchive().CreateTableSql<TestStruct>(); },
         "CREATE TABLE \"TestStruct\" (id integer primary key generated always as identity, \"name\" TEXT, \"age\" "
         "BIGINT, \"adult\" BOOLEAN, \"weight\" DOUBLE PRECISION, \"sex\" TEXT, \"records\" jsonb, \"any_data\" jsonb, "
         "\"dt\" TIMESTAMP, \"birth\" DATE);"},
        {"sqlite create", [] { return SqliteColumnDefArchive().CreateTableSql<TestStruct>(); },
         "CREATE TABLE [TestStruct] ( [id] INTEGER PRIMARY KEY AUTOINCREMENT, [name] TEXT, [age] INTEGER, [adult] "
         "NUMERIC, [weight] REAL, [sex] TEXT, [records] TEXT, [any_data] TEXT, [dt] INTEGER, [birth] INTEGER);"},
        {"pg drop", [] { return DropTableSql<TestStruct, PgDialect>(); }, "DROP TABLE IF EXISTS \"TestStruct\";"},
        {"sqlite drop", [] { return DropTableSql<TestStruct, SqliteDialect>(); }, "DROP TABLE IF EXISTS [TestStruct];"},
        {"pg index", [&] { return CreateIndexSql<TestStruct, PgDialect>("idx_test_name_age", index_columns); },
         "CREATE INDEX \"idx_test_name_age\" ON \"TestStruct\" (\"name\", \"age\")"},
        {"sqlite index", [&] { return CreateIndexSql<TestStruct, SqliteDialect>("idx_test_name_age", index_columns); },
         "CREATE INDEX idx_test_name_age ON \"TestStruct\" (\"name\", \"age\")"},
        {"index without columns", [] { return CreateIndexSql<TestStruct, SqliteDialect>("i", {}); },
         "CREATE INDEX i ON \"TestStruct\" ()"},
        {"pg create reserved", [] { return PgColumnDefArchive().CreateTableSql<ReservedStruct>(); },
         "CREATE TABLE \"TABLE\" (id integer primary key generated always as identity, \"SELECT\" TEXT, \"WHERE\" "
         "BIGINT, \"Order\" BOOLEAN, \"offset\" DOUBLE PRECISION, \"HAVING\" jsonb);"},
        {"sqlite create reserved", [] { return SqliteColumnDefArchive().CreateTableSql<ReservedStruct>(); },
         "CREATE TABLE [TABLE] ( [id] INTEGER PRIMARY KEY AUTOINCREMENT, [SELECT] TEXT, [WHERE] INTEGER, [Order] "
         "NUMERIC, [offset] REAL, [HAVING] TEXT);"},
        {"pg drop reserved", [] { return DropTableSql<ReservedStruct, PgDialect>(); }, "DROP TABLE IF EXISTS \"TABLE\";"},
        {"sqlite drop reserved", [] { return DropTableSql<ReservedStruct, SqliteDialect>(); },
         "DROP TABLE IF EXISTS [TABLE];"},
        {"pg create empty", [] { return PgColumnDefArchive().CreateTableSql<EmptyRecord>(); },
         "CREATE TABLE \"Empty\" (id integer primary key generated always as identity);"},
        {"sqlite create empty", [] { return SqliteColumnDefArchive().CreateTableSql<EmptyRecord>(); },
         "CREATE TABLE [Empty] ( [id] INTEGER PRIMARY KEY AUTOINCREMENT);"},
        {"pg kinds", [] { return PgColumnDefArchive().CreateTableSql<KindRecord>(); },
         "CREATE TABLE \"Kinds\" (id integer primary key generated always as identity, \"as_date\" DATE, \"as_int\" "
         "BIGINT, \"two\" NUMERIC(20,2), \"four\" NUMERIC(20,4), \"big\" BIGINT);"},
        {"sqlite kinds", [] { return SqliteColumnDefArchive().CreateTableSql<KindRecord>(); },
         "CREATE TABLE [Kinds] ( [id] INTEGER PRIMARY KEY AUTOINCREMENT, [as_date] INTEGER, [as_int] INTEGER, [two] "
         "REAL, [four] REAL, [big] INTEGER);"},
        {"pg insert", [&] { return PgInsertWriter().InsertSql(t, conn()); },
         "INSERT INTO \"TestStruct\" (\"name\", \"age\", \"adult\", \"weight\", \"sex\", \"records\", \"any_data\", "
         "\"dt\", \"birth\") VALUES ('zhang', 10, TRUE, 33.300000, 'Male', '[]', '[]', TIMESTAMP '1970-01-01 "
         "08:00:00.000000+08:00', DATE '1980-01-01') RETURNING id;"},
        {"sqlite insert", [&] { return SqliteInsertWriter().InsertSql(t); },
         "INSERT INTO [TestStruct] VALUES (NULL,'zhang',10,1,33.300000,'Male','[]','[]',0,19800101);"},
        {"pg batch", [&] { return PgInsertWriter().BatchInsertSql(two, conn()); },
         "INSERT INTO \"TestStruct\" (\"name\", \"age\", \"adult\", \"weight\", \"sex\", \"records\", \"any_data\", "
         "\"dt\", \"birth\") VALUES ('zhang', 10, TRUE, 33.300000, 'Male', '[]', '[]', TIMESTAMP '1970-01-01 "
         "08:00:00.000000+08:00', DATE '1980-01-01'), ('zhang', 10, TRUE, 33.300000, 'Male', '[]', '[]', TIMESTAMP "
         "'1970-01-01 08:00:00.000000+08:00', DATE '1980-01-01');"},
        {"sqlite batch", [&] { return SqliteInsertWriter().BatchInsertSql(two); },
         "INSERT INTO [TestStruct] VALUES (NULL,'zhang',10,1,33.300000,'Male','[]','[]',0,19800101), "
         "(NULL,'zhang',10,1,33.300000,'Male','[]','[]',0,19800101);"},
        {"pg update", [&] { return PgUpdateWriter().UpdateSql(t, conn()); },
         "UPDATE \"TestStruct\" SET \"name\"='zhang', \"age\"=10, \"adult\"=TRUE, \"weight\"=33.300000, "
         "\"sex\"='Male', \"records\"='[]', \"any_data\"='[]', \"dt\"=TIMESTAMP '1970-01-01 08:00:00.000000+08:00', "
         "\"birth\"=DATE '1980-01-01' WHERE id=1;"},
        {"sqlite update", [&] { return SqliteUpdateWriter().UpdateSql(t); },
         "UPDATE [TestStruct] SET [id]=1, [name]='zhang', [age]=10, [adult]=1, [weight]=33.300000, [sex]='Male', "
         "[records]='[]', [any_data]='[]', [dt]=0, [birth]=19800101 WHERE [id]=1;"},
        {"pg insert reserved", [&] { return PgInsertWriter().InsertSql(r, conn()).substr(0, 77); },
         "INSERT INTO \"TABLE\" (\"SELECT\", \"WHERE\", \"Order\", \"offset\", \"HAVING\") VALUES ("},
        {"sqlite insert reserved", [&] { return SqliteInsertWriter().InsertSql(r).substr(0, 33); },
         "INSERT INTO [TABLE] VALUES (NULL,"},
        {"pg select", [] { return PgColumnListWriter().SelectSql<TestStruct>(""); },
         "SELECT \"id\", \"name\", \"age\", \"adult\", \"weight\", \"sex\", \"records\", \"any_data\", \"dt\", \"birth\" "
         "FROM \"TestStruct\" WHERE 1 = 1 "},
        {"pg select where", [] { return PgColumnListWriter().SelectSql<TestStruct>("name = 'zhang'"); },
         "SELECT \"id\", \"name\", \"age\", \"adult\", \"weight\", \"sex\", \"records\", \"any_data\", \"dt\", \"birth\" "
         "FROM \"TestStruct\" WHERE 1 = 1  AND name = 'zhang'"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.build(), c.expected) << c.what;
}

// The writers' texts after the two fields name and age.
TEST_F(Statements, WriterTextsAfterTwoFields) {
    std::string name = "x";
    int32_t age = 10;
    PgInsertWriter pg_insert;
    pg_insert.conn = conn();
    pg_insert.Visit(Field("name", name)).Visit(Field("age", age));
    EXPECT_EQ(pg_insert.names, "name\", \"age");
    EXPECT_EQ(pg_insert.values, "'x', 10");
    PgUpdateWriter pg_update;
    pg_update.conn = conn();
    pg_update.Visit(Field("name", name)).Visit(Field("age", age));
    EXPECT_EQ(pg_update.sets, "\"name\"='x', \"age\"=10");
    SqliteInsertWriter sqlite_insert;
    sqlite_insert.Visit(Field("name", name)).Visit(Field("age", age));
    EXPECT_EQ(sqlite_insert.values, ",'x',10");
    SqliteUpdateWriter sqlite_update;
    sqlite_update.Visit(Field("name", name)).Visit(Field("age", age));
    EXPECT_EQ(sqlite_update.sets, ", [name]='x', [age]=10");
}

// The statements the deletes and selects send, as their log records show them, on both back ends.
class SentStatements : public BackendTest {
protected:
    // The record's opening up to the end of its "sql" field, for a statement text.
    std::string RecordStart(const std::string& sql) const {
        std::string escaped;
        for (const char c : sql) {
            if (c == '"' || c == '\\') escaped += '\\';
            escaped += c;
        }
        return std::string("{\"c2\":\"") + (IsPg() ? "db_postgres" : "db_sqlite") + "\",\"sql\":\"" + escaped + "\",";
    }
};
INSTANTIATE_BACKENDS(SentStatements);

TEST_P(SentStatements, DeletesSelectsAndSlices) {
    std::string err;
    db->DropTable<TestStruct>(nullptr);
    ASSERT_TRUE(db->CreateTable<TestStruct>(&err)) << err;
    const TestStruct t = ExampleRecord();
    const std::string where = "name = 'zhang'";
    const int64_t kNoEnd = DBAccess::kNoEnd;
    const std::string pg_select =
        "SELECT \"id\", \"name\", \"age\", \"adult\", \"weight\", \"sex\", \"records\", \"any_data\", \"dt\", "
        "\"birth\" FROM \"TestStruct\" WHERE 1 = 1 ";
    const std::string sqlite_slice = "SELECT * FROM [TestStruct] WHERE 1 = 1";
    struct Case {
        const char* what;
        std::function<void()> run;
        std::string pg, sqlite;
    };
    const std::vector<Case> cases = {
        {"delete by record", [&] { db->Delete(t, nullptr); }, "DELETE FROM \"TestStruct\" WHERE id=1",
         "DELETE FROM [TestStruct] WHERE id=1"},
        {"delete by condition", [&] { db->Delete<TestStruct>(where, nullptr); },
         "DELETE FROM \"TestStruct\" WHERE name = 'zhang'", "DELETE FROM [TestStruct] WHERE name = 'zhang'"},
        {"select", [&] { db->Select<TestStruct>(nullptr); }, pg_select + " ORDER BY id ",
         "SELECT * FROM [TestStruct] ORDER BY [id]"},
        {"select with a condition", [&] { db->Select<TestStruct>(where, nullptr); },
         pg_select + " AND name = 'zhang' ORDER BY id ", "SELECT * FROM [TestStruct] WHERE name = 'zhang' ORDER BY [id]"},
        {"slice between ids", [&] { db->SliceSelect<TestStruct>(where, nullptr, 5, 7); },
         pg_select + " AND name = 'zhang' AND id >=5 AND id <7 ORDER BY id",
         sqlite_slice + " AND name = 'zhang' AND [id] >=5 AND [id] <7 ORDER BY [id]"},
        {"slice from an id, no condition", [&] { db->SliceSelect<TestStruct>("", nullptr, 5, kNoEnd); },
         pg_select + " AND id >=5 ORDER BY id", sqlite_slice + " AND [id] >=5 ORDER BY [id]"},
        {"slice from an id by a column", [&] { db->SliceSelect<TestStruct>(where, nullptr, 5, kNoEnd, "age"); },
         pg_select + " AND name = 'zhang' AND id >=5 ORDER BY age",
         sqlite_slice + " AND name = 'zhang' AND [id] >=5 ORDER BY [age]"},
        {"last rows", [&] { db->SliceSelect<TestStruct>(where, nullptr, -2, kNoEnd); },
         pg_select + " AND name = 'zhang' ORDER BY id DESC LIMIT 2",
         sqlite_slice + " AND name = 'zhang' ORDER BY [id] DESC LIMIT 2"},
        {"last rows but some, by a column", [&] { db->SliceSelect<TestStruct>(where, nullptr, -4, -2, "age"); },
         pg_select + " AND name = 'zhang' ORDER BY age DESC LIMIT 2 OFFSET 2",
         sqlite_slice + " AND name = 'zhang' ORDER BY [age] DESC LIMIT 2 OFFSET 2"},
        {"all but the last rows", [&] { db->SliceSelect<TestStruct>(where, nullptr, 0, -2); },
         pg_select + " AND name = 'zhang' AND id >=0 ORDER BY id DESC OFFSET 2",
         sqlite_slice + " AND name = 'zhang' AND [id] >=0 ORDER BY [id] DESC LIMIT -1 OFFSET 2"},
        {"last rows below id 0", [&] { db->SliceSelect<TestStruct>(where, nullptr, -2, 0); },
         pg_select + " AND name = 'zhang' AND id <0 ORDER BY id DESC LIMIT 2",
         sqlite_slice + " AND name = 'zhang' AND [id] <0 ORDER BY [id] DESC LIMIT 2"},
    };
    for (const auto& c : cases) {
        test_support::LogCapture capture;
        c.run();
        const auto lines = capture.Lines();
        ASSERT_FALSE(lines.empty()) << c.what;
        const std::string start = RecordStart(IsPg() ? c.pg : c.sqlite);
        EXPECT_EQ(lines[0].substr(0, start.size()), start) << c.what;
    }
}

}  // namespace
