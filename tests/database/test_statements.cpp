// Generated statement texts, both dialects, against the expected texts.
#include <functional>
#include <limits>
#include <utility>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "backend.h"
#include "database/db_access.h"
#include "db/test_records.h"
#include "test_postgres.h"
#include "test_support.h"

namespace {

// A record whose only column is id. VisitFields visits nothing, so both create texts below end
// right after the id definition, with no separator left over.
struct EmptyRecord {
    int64_t id = -1;
    static const char* const table_name;
    template <class Ar>
    void VisitFields(Ar&) {}
};
const char* const EmptyRecord::table_name = "Empty";

// Visits the one int32 date twice, once wrapped as DbDate and once plain, so a single record shows
// both mappings: DATE against BIGINT in PostgreSQL, INTEGER for both in SQLite. The DbNumeric
// precisions become NUMERIC(20,2) and NUMERIC(20,4) in PostgreSQL and plain REAL in SQLite.
struct KindRecord {
    // Only the create texts use this record, so these default values never reach a statement.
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

// Names that hold each dialect's closing quote character.
struct OddNames {
    // With id 1, the update text ends in WHERE [id]=1, and the PostgreSQL delete by 1 targets the
    // same row.
    int64_t id = 1;
    std::string text = "v";
    int32_t number = 1;
    static const char* const table_name;
    template <class Ar>
    void VisitFields(Ar& ar) {
        // Column a"b holds PostgreSQL's quote character and c]d holds SQLite's closing bracket.
        // Each one passes unchanged in the other dialect, as the expected texts show.
        ar.Visit(Field("a\"b", text)).Visit(Field("c]d", number));
    }
};
// The table name holds both characters, so each dialect has exactly one of them to escape in every
// statement.
const char* const OddNames::table_name = "odd\"name]";

// Fields left unset keep TestStruct's own defaults. The expected texts show these as adult 1 or
// TRUE, sex 'Male', empty JSON arrays, dt 0 and birth 19800101.
TestStruct ExampleRecord() {
    TestStruct t;
    t.id = 1;
    t.name = "zhang";
    t.age = 10;
    t.weight = 33.3;
    return t;
}

// build is called only inside ExpectTexts, so lambdas that capture test locals by reference run
// while those locals are still alive.
struct StatementCase {
    const char* what;
    std::function<std::string()> build;
    std::string expected;
};

void ExpectTexts(const std::vector<StatementCase>& cases) {
    // EXPECT rather than ASSERT, so every case runs and each mismatch is reported under its what
    // label.
    for (const auto& c : cases) EXPECT_EQ(c.build(), c.expected) << c.what;
}

// Passed as end to mean that the slice has no upper bound.
const int64_t kNoEnd = DBAccess::kNoEnd;
const std::string kWhere = "name = 'zhang'";
// The PostgreSQL select names every column and keeps WHERE 1 = 1 with a trailing space even
// without a condition. A condition then joins with AND, and the texts below show a double space
// before it.
const std::string kPgSelect =
    "SELECT \"id\", \"name\", \"age\", \"adult\", \"weight\", \"sex\", \"records\", \"any_data\", \"dt\", \"birth\" "
    "FROM \"TestStruct\" WHERE 1 = 1 ";
// Unlike SQLite's plain select, its slices start from WHERE 1 = 1, so each bound can follow with
// AND.
const std::string kSqliteSlice = "SELECT * FROM [TestStruct] WHERE 1 = 1";

template <class Dialect>
std::string Slice(const std::string& where, int64_t start, int64_t end, const std::string& order = "") {
    // PlanSlice turns start and end into one plan that both dialects render. For example, start 5
    // and end 7 give id >=5 AND id <7 in ascending order. Start -2 with no end gives the last two
    // rows as ORDER BY id DESC LIMIT 2.
    return SliceSql<TestStruct, Dialect>(where, PlanSlice(start, end), order);
}

// Every text that needs no connection: all SQLite statements, and the PostgreSQL ones without
// text literals.
TEST(Statements, TextsWithoutAServer) {
    const TestStruct t = ExampleRecord();
    // A batch of two identical records, whose text must repeat one VALUES tuple with a comma and a
    // space between the copies.
    const std::vector<TestStruct> two = {t, t};
    // The table and column names are SQL keywords. Only the first 33 characters of its SQLite
    // insert are compared, which run through the NULL written for id.
    ReservedStruct r;
    // The SQLite index text writes the index name bare. Like PostgreSQL, it puts the table and
    // these columns in double quotes.
    const std::vector<std::string> index_columns = {"name", "age"};
    using Pg = PgDialect;
    using Lite = SqliteDialect;
    // A negative start counts rows from the end. Start -4 with end -2 skips the last two rows and
    // takes two more: LIMIT 2 OFFSET 2. Start 0 with end -2 keeps id >=0 and drops the last two
    // rows by OFFSET 2; SQLite needs LIMIT -1 before an OFFSET, PostgreSQL does not. Start -2 with
    // end 0 turns the end into id <0. With the lowest int64 start and end -1, the count is 2^63 -
    // 1 with OFFSET 1. With no end, the count is 2^63, one past int64's maximum, and the text
    // still carries it in full.
    ExpectTexts({
        {"pg create", [] { return PgColumnDefArchive().CreateTableSql<TestStruct>(); },
         "CREATE TABLE \"TestStruct\" (id integer primary key generated always as identity, \"name\" TEXT, \"age\" "
         "BIGINT, \"adult\" BOOLEAN, \"weight\" DOUBLE PRECISION, \"sex\" TEXT, \"records\" jsonb, \"any_data\" jsonb, "
         "\"dt\" TIMESTAMP, \"birth\" DATE);"},
        {"sqlite create", [] { return SqliteColumnDefArchive().CreateTableSql<TestStruct>(); },
         "CREATE TABLE [TestStruct] ( [id] INTEGER PRIMARY KEY AUTOINCREMENT, [name] TEXT, [age] INTEGER, [adult] "
         "NUMERIC, [weight] REAL, [sex] TEXT, [records] TEXT, [any_data] TEXT, [dt] INTEGER, [birth] INTEGER);"},
        {"pg drop", [] { return DropTableSql<TestStruct, Pg>(); }, "DROP TABLE IF EXISTS \"TestStruct\";"},
        {"sqlite drop", [] { return DropTableSql<TestStruct, Lite>(); }, "DROP TABLE IF EXISTS [TestStruct];"},
        {"pg index", [&] { return CreateIndexSql<TestStruct, Pg>("idx_test_name_age", index_columns); },
         "CREATE INDEX \"idx_test_name_age\" ON \"TestStruct\" (\"name\", \"age\")"},
        {"sqlite index", [&] { return CreateIndexSql<TestStruct, Lite>("idx_test_name_age", index_columns); },
         "CREATE INDEX idx_test_name_age ON \"TestStruct\" (\"name\", \"age\")"},
        {"index without columns", [] { return CreateIndexSql<TestStruct, Lite>("i", {}); },
         "CREATE INDEX i ON \"TestStruct\" ()"},
        {"pg create reserved", [] { return CreateTableSql<ReservedStruct, Pg>(); },
         "CREATE TABLE \"TABLE\" (id integer primary key generated always as identity, \"SELECT\" TEXT, \"WHERE\" "
         "BIGINT, \"Order\" BOOLEAN, \"offset\" DOUBLE PRECISION, \"HAVING\" jsonb);"},
        {"sqlite create reserved", [] { return CreateTableSql<ReservedStruct, Lite>(); },
         "CREATE TABLE [TABLE] ( [id] INTEGER PRIMARY KEY AUTOINCREMENT, [SELECT] TEXT, [WHERE] INTEGER, [Order] "
         "NUMERIC, [offset] REAL, [HAVING] TEXT);"},
        {"pg drop reserved", [] { return DropTableSql<ReservedStruct, Pg>(); }, "DROP TABLE IF EXISTS \"TABLE\";"},
        {"sqlite drop reserved", [] { return DropTableSql<ReservedStruct, Lite>(); }, "DROP TABLE IF EXISTS [TABLE];"},
        {"pg create empty", [] { return CreateTableSql<EmptyRecord, Pg>(); },
         "CREATE TABLE \"Empty\" (id integer primary key generated always as identity);"},
        {"sqlite create empty", [] { return CreateTableSql<EmptyRecord, Lite>(); },
         "CREATE TABLE [Empty] ( [id] INTEGER PRIMARY KEY AUTOINCREMENT);"},
        {"pg kinds", [] { return CreateTableSql<KindRecord, Pg>(); },
         "CREATE TABLE \"Kinds\" (id integer primary key generated always as identity, \"as_date\" DATE, \"as_int\" "
         "BIGINT, \"two\" NUMERIC(20,2), \"four\" NUMERIC(20,4), \"big\" BIGINT);"},
        {"sqlite kinds", [] { return CreateTableSql<KindRecord, Lite>(); },
         "CREATE TABLE [Kinds] ( [id] INTEGER PRIMARY KEY AUTOINCREMENT, [as_date] INTEGER, [as_int] INTEGER, [two] "
         "REAL, [four] REAL, [big] INTEGER);"},
        {"sqlite insert", [&] { return SqliteInsertWriter().InsertSql(t); },
         "INSERT INTO [TestStruct] VALUES (NULL,'zhang',10,1,33.300000,'Male','[]','[]',0,19800101);"},
        {"sqlite batch", [&] { return SqliteInsertWriter().BatchInsertSql(two); },
         "INSERT INTO [TestStruct] VALUES (NULL,'zhang',10,1,33.300000,'Male','[]','[]',0,19800101), "
         "(NULL,'zhang',10,1,33.300000,'Male','[]','[]',0,19800101);"},
        {"sqlite update", [&] { return SqliteUpdateWriter().UpdateSql(t); },
         "UPDATE [TestStruct] SET [id]=1, [name]='zhang', [age]=10, [adult]=1, [weight]=33.300000, [sex]='Male', "
         "[records]='[]', [any_data]='[]', [dt]=0, [birth]=19800101 WHERE [id]=1;"},
        {"sqlite insert reserved", [&] { return SqliteInsertWriter().InsertSql(r).substr(0, 33); },
         "INSERT INTO [TABLE] VALUES (NULL,"},
        {"pg delete by record", [&] { return DeleteByIdSql<TestStruct, Pg>(t.id); }, "DELETE FROM \"TestStruct\" WHERE id=1"},
        {"sqlite delete by record", [&] { return DeleteByIdSql<TestStruct, Lite>(t.id); },
         "DELETE FROM [TestStruct] WHERE id=1"},
        {"pg delete by condition", [] { return DeleteWhereSql<TestStruct, Pg>(kWhere); },
         "DELETE FROM \"TestStruct\" WHERE name = 'zhang'"},
        {"sqlite delete by condition", [] { return DeleteWhereSql<TestStruct, Lite>(kWhere); },
         "DELETE FROM [TestStruct] WHERE name = 'zhang'"},
        {"pg select without order", [] { return PgColumnListWriter().SelectSql<TestStruct>(""); }, kPgSelect},
        {"pg select without order, with a condition", [] { return PgColumnListWriter().SelectSql<TestStruct>(kWhere); },
         kPgSelect + " AND name = 'zhang'"},
        {"pg select", [] { return SelectSql<TestStruct, Pg>(""); }, kPgSelect + " ORDER BY id "},
        {"sqlite select", [] { return SelectSql<TestStruct, Lite>(""); }, "SELECT * FROM [TestStruct] ORDER BY [id]"},
        {"pg select with a condition", [] { return SelectSql<TestStruct, Pg>(kWhere); },
         kPgSelect + " AND name = 'zhang' ORDER BY id "},
        {"sqlite select with a condition", [] { return SelectSql<TestStruct, Lite>(kWhere); },
         "SELECT * FROM [TestStruct] WHERE name = 'zhang' ORDER BY [id]"},
        {"pg slice between ids", [] { return Slice<Pg>(kWhere, 5, 7); },
         kPgSelect + " AND name = 'zhang' AND id >=5 AND id <7 ORDER BY id"},
        {"sqlite slice between ids", [] { return Slice<Lite>(kWhere, 5, 7); },
         kSqliteSlice + " AND name = 'zhang' AND [id] >=5 AND [id] <7 ORDER BY [id]"},
        {"pg slice from an id, no condition", [] { return Slice<Pg>("", 5, kNoEnd); }, kPgSelect + " AND id >=5 ORDER BY id"},
        {"sqlite slice from an id, no condition", [] { return Slice<Lite>("", 5, kNoEnd); },
         kSqliteSlice + " AND [id] >=5 ORDER BY [id]"},
        {"pg slice from an id by a column", [] { return Slice<Pg>(kWhere, 5, kNoEnd, "age"); },
         kPgSelect + " AND name = 'zhang' AND id >=5 ORDER BY age"},
        {"sqlite slice from an id by a column", [] { return Slice<Lite>(kWhere, 5, kNoEnd, "age"); },
         kSqliteSlice + " AND name = 'zhang' AND [id] >=5 ORDER BY [age]"},
        {"pg last rows", [] { return Slice<Pg>(kWhere, -2, kNoEnd); },
         kPgSelect + " AND name = 'zhang' ORDER BY id DESC LIMIT 2"},
        {"sqlite last rows", [] { return Slice<Lite>(kWhere, -2, kNoEnd); },
         kSqliteSlice + " AND name = 'zhang' ORDER BY [id] DESC LIMIT 2"},
        {"pg last rows but some, by a column", [] { return Slice<Pg>(kWhere, -4, -2, "age"); },
         kPgSelect + " AND name = 'zhang' ORDER BY age DESC LIMIT 2 OFFSET 2"},
        {"sqlite last rows but some, by a column", [] { return Slice<Lite>(kWhere, -4, -2, "age"); },
         kSqliteSlice + " AND name = 'zhang' ORDER BY [age] DESC LIMIT 2 OFFSET 2"},
        {"pg all but the last rows", [] { return Slice<Pg>(kWhere, 0, -2); },
         kPgSelect + " AND name = 'zhang' AND id >=0 ORDER BY id DESC OFFSET 2"},
        {"sqlite all but the last rows", [] { return Slice<Lite>(kWhere, 0, -2); },
         kSqliteSlice + " AND name = 'zhang' AND [id] >=0 ORDER BY [id] DESC LIMIT -1 OFFSET 2"},
        {"pg last rows below id 0", [] { return Slice<Pg>(kWhere, -2, 0); },
         kPgSelect + " AND name = 'zhang' AND id <0 ORDER BY id DESC LIMIT 2"},
        {"sqlite last rows below id 0", [] { return Slice<Lite>(kWhere, -2, 0); },
         kSqliteSlice + " AND name = 'zhang' AND [id] <0 ORDER BY [id] DESC LIMIT 2"},
        {"pg row counts beyond 64 bits", [] { return Slice<Pg>("", std::numeric_limits<int64_t>::min(), -1); },
         kPgSelect + " ORDER BY id DESC LIMIT 9223372036854775807 OFFSET 1"},
        {"sqlite row count of the lowest start", [] { return Slice<Lite>("", std::numeric_limits<int64_t>::min(), kNoEnd); },
         kSqliteSlice + " ORDER BY [id] DESC LIMIT 9223372036854775808"},
    });
}

// Inside quotes a name's closing quote character is doubled, in every statement that quotes it;
// names without one are written as the kept texts above show.
TEST(Statements, QuotedNamesDoubleTheirQuoteCharacter) {
    // Its default values v and 1 are what the insert and update texts expect.
    const OddNames odd;
    using Pg = PgDialect;
    using Lite = SqliteDialect;
    // Passed as the index columns, so the index texts must quote these names too.
    const std::vector<std::string> odd_columns = {"a\"b", "c]d"};
    // PostgreSQL doubles " inside its double quotes and leaves ] alone. SQLite's brackets double ]
    // and leave " alone. The SQLite index text is the exception: it uses double quotes and so
    // doubles " instead. Names built to close their quoting and append another statement stay one
    // quoted identifier, with the trailing text kept inside it.
    ExpectTexts({
        {"pg create", [] { return CreateTableSql<OddNames, Pg>(); },
         "CREATE TABLE \"odd\"\"name]\" (id integer primary key generated always as identity, \"a\"\"b\" TEXT, "
         "\"c]d\" BIGINT);"},
        {"sqlite create", [] { return CreateTableSql<OddNames, Lite>(); },
         "CREATE TABLE [odd\"name]]] ( [id] INTEGER PRIMARY KEY AUTOINCREMENT, [a\"b] TEXT, [c]]d] INTEGER);"},
        {"pg drop", [] { return DropTableSql<OddNames, Pg>(); }, "DROP TABLE IF EXISTS \"odd\"\"name]\";"},
        {"sqlite drop", [] { return DropTableSql<OddNames, Lite>(); }, "DROP TABLE IF EXISTS [odd\"name]]];"},
        {"pg index", [&] { return CreateIndexSql<OddNames, Pg>("ix\"1", odd_columns); },
         "CREATE INDEX \"ix\"\"1\" ON \"odd\"\"name]\" (\"a\"\"b\", \"c]d\")"},
        {"sqlite index", [&] { return CreateIndexSql<OddNames, Lite>("ix", odd_columns); },
         "CREATE INDEX ix ON \"odd\"\"name]\" (\"a\"\"b\", \"c]d\")"},
        {"pg index name that tries to end its quoting",
         [] { return CreateIndexSql<TestStruct, Pg>("ix\" ON \"T\" (\"name\"); DROP TABLE victim; --", {"name"}); },
         "CREATE INDEX \"ix\"\" ON \"\"T\"\" (\"\"name\"\"); DROP TABLE victim; --\" ON \"TestStruct\" (\"name\")"},
        {"index column that tries to end its quoting",
         [] { return CreateIndexSql<TestStruct, Lite>("ix", {"name\"); DROP TABLE victim; --"}); },
         "CREATE INDEX ix ON \"TestStruct\" (\"name\"\"); DROP TABLE victim; --\")"},
        {"pg select", [] { return SelectSql<OddNames, Pg>(""); },
         "SELECT \"id\", \"a\"\"b\", \"c]d\" FROM \"odd\"\"name]\" WHERE 1 = 1  ORDER BY id "},
        {"sqlite select", [] { return SelectSql<OddNames, Lite>(""); }, "SELECT * FROM [odd\"name]]] ORDER BY [id]"},
        {"sqlite insert", [&] { return SqliteInsertWriter().InsertSql(odd); }, "INSERT INTO [odd\"name]]] VALUES (NULL,'v',1);"},
        {"sqlite update", [&] { return SqliteUpdateWriter().UpdateSql(odd); },
         "UPDATE [odd\"name]]] SET [id]=1, [a\"b]='v', [c]]d]=1 WHERE [id]=1;"},
        {"pg delete", [] { return DeleteByIdSql<OddNames, Pg>(1); }, "DELETE FROM \"odd\"\"name]\" WHERE id=1"},
        {"sqlite delete", [] { return DeleteWhereSql<OddNames, Lite>("1 = 1"); }, "DELETE FROM [odd\"name]]] WHERE 1 = 1"},
        {"sqlite order column that tries to end its quoting",
         [] { return Slice<Lite>("", -1, kNoEnd, "id]; DELETE FROM victim; --"); },
         kSqliteSlice + " ORDER BY [id]]; DELETE FROM victim; --] DESC LIMIT 1"},
    });
}

// What a statement writes bare must be a plain identifier: letters, digits and _, not starting
// with a digit. Any other name throws before a text is made.
TEST(Statements, BareNamesMustBePlainIdentifiers) {
    // Each name paired with whether IsPlainIdentifier must accept it. The rejected ones cover an
    // empty name, a leading digit, a space, punctuation, each quote character, non-ASCII bytes,
    // and an embedded NUL given with an explicit length of 3.
    const std::vector<std::pair<std::string, bool>> names = {
        {"idx_test_name_age", true}, {"a", true},   {"_", true},     {"Z9_z", true},  {"_1", true},
        {"", false},                 {"1a", false}, {"9", false},    {"a b", false},  {"a-b", false},
        {"a;b", false},              {"a\"b", false}, {"a]b", false}, {"a'b", false}, {"a.b", false},
        {"\xC3\xA9", false},         {std::string("a\0b", 3), false}, {"id; DELETE FROM victim; --", false},
    };
    // Each name runs the same checks under its own trace, so a failure shows which name caused it.
    for (const auto& [name, plain] : names) {
        SCOPED_TRACE(name);
        EXPECT_EQ(IsPlainIdentifier(name), plain);
        // A plain name goes into the text exactly as given: bare as SQLite's index name and bare
        // as PostgreSQL's order column.
        if (plain) {
            EXPECT_EQ((CreateIndexSql<TestStruct, SqliteDialect>(name, {"name"})),
                      "CREATE INDEX " + name + " ON \"TestStruct\" (\"name\")");
            EXPECT_EQ(Slice<PgDialect>("", 0, kNoEnd, name), kPgSelect + " AND id >=0 ORDER BY " + name);
            continue;
        }
        // The message is a C text: a name with a NUL byte shows up to it.
        const auto message = [&bad = name](const char* what) {
            // Building a std::string from c_str() cuts the text at the first NUL. So for the
            // three-byte name a, NUL, b, the expected message ends at the a and its opening quote.
            return std::string((what + (" \"" + bad + "\": not a plain identifier")).c_str());
        };
        // SQLite writes index names bare, so a name that is not plain must throw StatementError
        // before any text is built.
        try {
            CreateIndexSql<TestStruct, SqliteDialect>(name, {"name"});
            ADD_FAILURE() << "index name taken";
        } catch (const StatementError& e) {
            EXPECT_EQ(e.what(), message("index name"));
        }
        try {
            // PostgreSQL writes the order column bare. An empty one falls back to ordering by id,
            // so only non-empty names must throw here.
            Slice<PgDialect>("", 0, kNoEnd, name);
            if (!name.empty()) ADD_FAILURE() << "order column taken";  // empty orders by id
        } catch (const StatementError& e) {
            EXPECT_EQ(e.what(), message("order column"));
        }
        // Quoted, the same names are fine.
        EXPECT_NO_THROW((CreateIndexSql<TestStruct, PgDialect>(name, {"name"})));
        EXPECT_NO_THROW(Slice<SqliteDialect>("", 0, kNoEnd, name));
    }
}

// The writers accumulate text as fields are visited, and each value carries its leading separator.
// The leading comma or comma-space lets InsertSql and UpdateSql append these texts right after the
// NULL or the [id]=1 they write first.
TEST(Statements, SqliteWriterTextsAfterTwoFields) {
    std::string name = "x";
    int32_t age = 10;
    SqliteInsertWriter sqlite_insert;
    sqlite_insert.Visit(Field("name", name)).Visit(Field("age", age));
    EXPECT_EQ(sqlite_insert.values, ",'x',10");
    SqliteUpdateWriter sqlite_update;
    sqlite_update.Visit(Field("name", name)).Visit(Field("age", age));
    EXPECT_EQ(sqlite_update.sets, ", [name]='x', [age]=10");
}

// The PostgreSQL writers need a connection for libpq's escaping of text literals.
class PgStatements : public testing::Test {
protected:
    // An ASSERT in SetUp ends the test before its body runs, so every PgStatements test needs a
    // reachable test server.
    void SetUp() override {
        quillet::SetOutput(nullptr);
        db = test_support::ConnectTestPostgreSQL(logger, &err);
        ASSERT_NE(db, nullptr) << err;
    }
    // The raw libpq handle that the PostgreSQL writers escape text literals through.
    PGconn* conn() { return db->pg->conn.get(); }

    quillet::Logger logger;
    std::string err;
    std::shared_ptr<DBAccess> db;
};

// PostgreSQL inserts name their columns and leave id out. The single insert adds RETURNING id and
// the batch does not. The update sets every field but id, whereas SQLite's update also rewrites
// [id].
TEST_F(PgStatements, InsertAndUpdateTexts) {
    const TestStruct t = ExampleRecord();
    const std::vector<TestStruct> two = {t, t};
    // Only the first 77 characters are compared, which stop at the opening parenthesis after
    // VALUES.
    ReservedStruct r;
    ExpectTexts({
        {"pg insert", [&] { return PgInsertWriter().InsertSql(t, conn()); },
         "INSERT INTO \"TestStruct\" (\"name\", \"age\", \"adult\", \"weight\", \"sex\", \"records\", \"any_data\", "
         "\"dt\", \"birth\") VALUES ('zhang', 10, TRUE, 33.300000, 'Male', '[]', '[]', TIMESTAMP '1970-01-01 "
         "08:00:00.000000+08:00', DATE '1980-01-01') RETURNING id;"},
        {"pg batch", [&] { return PgInsertWriter().BatchInsertSql(two, conn()); },
         "INSERT INTO \"TestStruct\" (\"name\", \"age\", \"adult\", \"weight\", \"sex\", \"records\", \"any_data\", "
         "\"dt\", \"birth\") VALUES ('zhang', 10, TRUE, 33.300000, 'Male', '[]', '[]', TIMESTAMP '1970-01-01 "
         "08:00:00.000000+08:00', DATE '1980-01-01'), ('zhang', 10, TRUE, 33.300000, 'Male', '[]', '[]', TIMESTAMP "
         "'1970-01-01 08:00:00.000000+08:00', DATE '1980-01-01');"},
        {"pg update", [&] { return PgUpdateWriter().UpdateSql(t, conn()); },
         "UPDATE \"TestStruct\" SET \"name\"='zhang', \"age\"=10, \"adult\"=TRUE, \"weight\"=33.300000, "
         "\"sex\"='Male', \"records\"='[]', \"any_data\"='[]', \"dt\"=TIMESTAMP '1970-01-01 08:00:00.000000+08:00', "
         "\"birth\"=DATE '1980-01-01' WHERE id=1;"},
        {"pg insert reserved", [&] { return PgInsertWriter().InsertSql(r, conn()).substr(0, 77); },
         "INSERT INTO \"TABLE\" (\"SELECT\", \"WHERE\", \"Order\", \"offset\", \"HAVING\") VALUES ("},
        {"pg insert of odd names", [&] { return PgInsertWriter().InsertSql(OddNames(), conn()); },
         "INSERT INTO \"odd\"\"name]\" (\"a\"\"b\", \"c]d\") VALUES ('v', 1) RETURNING id;"},
        {"pg batch of odd names", [&] { return PgInsertWriter().BatchInsertSql(std::vector<OddNames>(2), conn()); },
         "INSERT INTO \"odd\"\"name]\" (\"a\"\"b\", \"c]d\") VALUES ('v', 1), ('v', 1);"},
        {"pg update of odd names", [&] { return PgUpdateWriter().UpdateSql(OddNames(), conn()); },
         "UPDATE \"odd\"\"name]\" SET \"a\"\"b\"='v', \"c]d\"=1 WHERE id=1;"},
    });
}

// Unlike the SQLite writers, the PostgreSQL ones list column names apart from the values and write
// no leading separator.
TEST_F(PgStatements, WriterTextsAfterTwoFields) {
    std::string name = "x";
    int32_t age = 10;
    PgInsertWriter pg_insert;
    // conn must be set before the first Visit, since text values are escaped through it.
    pg_insert.conn = conn();
    pg_insert.Visit(Field("name", name)).Visit(Field("age", age));
    // names lacks its first opening quote and its last closing quote. The insert text adds them
    // around the whole list, as ("name", "age").
    EXPECT_EQ(pg_insert.names, "name\", \"age");
    EXPECT_EQ(pg_insert.values, "'x', 10");
    PgUpdateWriter pg_update;
    pg_update.conn = conn();
    pg_update.Visit(Field("name", name)).Visit(Field("age", age));
    EXPECT_EQ(pg_update.sets, "\"name\"='x', \"age\"=10");
}

// Each back end sends the texts of the builders, as the statement's log record shows.
class SentStatements : public BackendTest {
protected:
    // The record's opening up to the end of its "sql" field, for a statement text.
    std::string RecordStart(const std::string& sql) const {
        // Escapes each quote and backslash, so that the statement text matches how it appears
        // inside the log record's sql field.
        std::string escaped;
        for (const char c : sql) {
            if (c == '"' || c == '\\') escaped += '\\';
            escaped += c;
        }
        // The record continues with more fields after sql, so callers compare only this prefix of
        // the first line.
        return "{\"c2\":\"" + LogTag() + "\",\"sql\":\"" + escaped + "\",";
    }
};
INSTANTIATE_BACKENDS(SentStatements);

TEST_P(SentStatements, DeletesSelectsAndSlicesAreTheBuildersTexts) {
    std::string err;
    // A nullptr error target, because dropping a table that may not exist yet must not stop the
    // test.
    db->DropTable<TestStruct>(nullptr);
    ASSERT_TRUE(db->CreateTable<TestStruct>(&err)) << err;
    const TestStruct t = ExampleRecord();
    // Each operation is paired with the builder's text in the running back end's dialect.
    // InDialect hands its lambda a dialect value whose type picks the template.
    const std::vector<std::pair<std::function<void()>, std::string>> cases = {
        {[&] { db->Delete(t, nullptr); },
         InDialect([](auto d) { return DeleteByIdSql<TestStruct, decltype(d)>(1); })},
        {[&] { db->Delete<TestStruct>(kWhere, nullptr); },
         InDialect([](auto d) { return DeleteWhereSql<TestStruct, decltype(d)>(kWhere); })},
        {[&] { db->Select<TestStruct>(nullptr); }, InDialect([](auto d) { return SelectSql<TestStruct, decltype(d)>(""); })},
        {[&] { db->Select<TestStruct>(kWhere, nullptr); },
         InDialect([](auto d) { return SelectSql<TestStruct, decltype(d)>(kWhere); })},
        {[&] { db->SliceSelect<TestStruct>(kWhere, nullptr, -4, -2, "age"); },
         InDialect([](auto d) { return Slice<decltype(d)>(kWhere, -4, -2, "age"); })},
        {[&] { db->SliceSelect<TestStruct>("", nullptr, 5, 7); },
         InDialect([](auto d) { return Slice<decltype(d)>("", 5, 7); })},
    };
    for (const auto& [run, sql] : cases) {
        // A fresh capture for each case, so lines[0] is the first record logged by this operation
        // alone.
        test_support::LogCapture capture;
        run();
        const auto lines = capture.Lines();
        ASSERT_FALSE(lines.empty()) << sql;
        const std::string start = RecordStart(sql);
        EXPECT_EQ(lines[0].substr(0, start.size()), start);
    }
}

// A write is written in the room the write before left. After a long batch, a shorter insert,
// update and batch each send and log their own text alone and store their own rows, and the room
// takes no fresh memory for them.
TEST_P(SentStatements, WritesInTheRoomOfALongerOneAreTheBuildersTexts) {
    std::string err;
    db->DropTable<TestStruct>(nullptr);
    ASSERT_TRUE(db->CreateTable<TestStruct>(&err)) << err;
    // Twenty rows, each with a 300-character name of its own letter, so the room must grow past
    // 6000 bytes.
    std::vector<TestStruct> long_batch(20, ExampleRecord());
    for (size_t i = 0; i < long_batch.size(); ++i) long_batch[i].name = std::string(300, static_cast<char>('a' + i));
    ASSERT_TRUE(db->BatchInsert(long_batch, &err)) << err;
    // Reads the room of whichever back end is live. Capacity, not size, shows whether fresh memory
    // was taken.
    auto room = [&] { return db->pg ? db->pg->statement_room.capacity() : db->sqlite->statement_room.capacity(); };
    const size_t long_room = room();
    ASSERT_GT(long_room, size_t{20 * 300});

    TestStruct single = ExampleRecord();
    // The apostrophe must be escaped in the literal, and 0.1 + 0.2 must come back exactly, as
    // checked on rows[20].
    single.name = "it's one";
    single.weight = 0.1 + 0.2;
    TestStruct changed = ExampleRecord();
    // Id 2 is the second long row, so its name of b's is replaced by changed.
    changed.id = 2;
    changed.name = "changed";
    changed.weight = -2.5;
    std::vector<TestStruct> short_batch(2, ExampleRecord());
    short_batch[0].name = "x";
    short_batch[1].name = "y";
    // Null for SQLite, whose writers take no connection.
    PGconn* conn = db->pg ? db->pg->conn.get() : nullptr;
    const std::vector<std::pair<std::function<bool()>, std::string>> cases = {
        {[&] { return db->Insert(single, &err); },
         IsPg() ? PgInsertWriter().InsertSql(single, conn) : SqliteInsertWriter().InsertSql(single)},
        {[&] { return db->Update(changed, &err); },
         IsPg() ? PgUpdateWriter().UpdateSql(changed, conn) : SqliteUpdateWriter().UpdateSql(changed)},
        {[&] { return db->BatchInsert(short_batch, &err); },
         IsPg() ? PgInsertWriter().BatchInsertSql(short_batch, conn) : SqliteInsertWriter().BatchInsertSql(short_batch)},
    };
    for (const auto& [run, sql] : cases) {
        test_support::LogCapture capture;
        // Each write must succeed and log exactly one record whose sql is the builder's full text,
        // with nothing left over from the longer batch.
        ASSERT_TRUE(run()) << err;
        const auto lines = capture.Lines();
        ASSERT_EQ(lines.size(), 1u) << sql;
        const std::string start = RecordStart(sql);
        EXPECT_EQ(lines[0].substr(0, start.size()), start);
        // The unchanged capacity shows that each shorter text was written into the batch's buffer
        // without a new allocation.
        EXPECT_EQ(room(), long_room) << sql;
    }

    const auto rows = db->Select<TestStruct>(&err);
    // Twenty long rows, one insert and a batch of two: 23 rows in all.
    ASSERT_EQ(rows.size(), 23u) << err;
    std::vector<std::string> names;
    // Long names shrink to their first letter, so ids 1 to 20 read a to t, with b replaced by
    // changed.
    for (const TestStruct& row : rows) names.push_back(row.name.size() == 300 ? row.name.substr(0, 1) : row.name);
    EXPECT_EQ(names, (std::vector<std::string>{"a", "changed", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m", "n",
                                               "o", "p", "q", "r", "s", "t", "it's one", "x", "y"}));
    EXPECT_EQ(rows[1].weight, -2.5);
    // Select returns rows in id order, so index 20 is the single insert that followed the twenty
    // long rows.
    EXPECT_EQ(rows[20].weight, 0.1 + 0.2);
}

}  // namespace
