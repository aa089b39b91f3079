// Doubles through a real SQLite file: every finite double that Insert, BatchInsert and Update
// write reads back bit for bit, whatever SQLite's own text parser makes of its literal (SQLite
// 3.40 reads about one shortest round-trip text in 10 000 as its neighbour: 17234.67122134489
// as 17234.671221344892).
#include <sqlite3.h>

#include <array>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "database/db_access.h"
#include "db/test_records.h"
#include "test_support.h"

namespace {

constexpr size_t kColumns = 16;
constexpr const char* kNames[kColumns] = {"v0", "v1", "v2",  "v3",  "v4",  "v5",  "v6",  "v7",
                                          "v8", "v9", "v10", "v11", "v12", "v13", "v14", "v15"};

// Sixteen REAL columns, so that a statement carries many doubles.
struct Reals {
    int64_t id = -1;
    std::array<double, kColumns> v{};

    static const char* const table_name;
    template <class Ar>
    void VisitFields(Ar& ar) {
        [&]<size_t... I>(std::index_sequence<I...>) {
            (ar.Visit(Field(kNames[I], v[I])), ...);
        }(std::make_index_sequence<kColumns>());
    }
};
const char* const Reals::table_name = "Reals";

uint64_t Bits(double d) { return std::bit_cast<uint64_t>(d); }

// The bits and the value.
std::string Shown(double d) {
    char text[64];
    std::snprintf(text, sizeof text, "%016llx (%.17g)", static_cast<unsigned long long>(Bits(d)), d);
    return text;
}

// What a REAL column gives back for a finite double: the double itself, except that SQLite
// stores a REAL that is a whole number as an integer, so a negative zero comes back as zero.
uint64_t StoredBits(double d) { return d == 0 ? 0 : Bits(d); }

// Every kind of boundary: zeros, subnormals, around the smallest normal double, the largest,
// whole numbers where SQLite's integer form of a REAL begins and ends, the powers of ten from
// 1e-320 to 1e308 with their neighbours, and texts SQLite's parser is known to misread.
std::vector<double> Boundaries() {
    const double inf = std::numeric_limits<double>::infinity();
    std::vector<double> b = {0.0,
                             -0.0,
                             std::numeric_limits<double>::denorm_min(),
                             2 * std::numeric_limits<double>::denorm_min(),
                             3 * std::numeric_limits<double>::denorm_min(),
                             DBL_MIN - std::numeric_limits<double>::denorm_min(),
                             DBL_MIN / 2,
                             std::nextafter(DBL_MIN, 0.0),
                             DBL_MIN,
                             std::nextafter(DBL_MIN, inf),
                             2 * DBL_MIN,
                             DBL_MAX,
                             std::nextafter(DBL_MAX, 0.0),
                             DBL_MAX / 2,
                             DBL_EPSILON,
                             1.0,
                             std::nextafter(1.0, 0.0),
                             std::nextafter(1.0, inf),
                             0.1,
                             0.1 + 0.2,
                             1.0 / 3.0,
                             33.3,
                             0.0000001,
                             17234.67122134489,
                             std::bit_cast<double>(uint64_t{0x40d0d4aaf54a5f2b}),
                             0x1p52,
                             0x1p53,
                             0x1p53 + 2,
                             0x1p62,
                             0x1p63,
                             std::nextafter(0x1p63, 0.0),
                             0x1p64,
                             1e300};
    for (int k = 1; k <= 1074; k += 7) b.push_back(std::ldexp(1.0, -k));  // powers of two down to the smallest
    for (int k = -320; k <= 308; ++k) {
        const double p = std::strtod(("1e" + std::to_string(k)).c_str(), nullptr);
        b.push_back(p);
        b.push_back(std::nextafter(p, 0.0));
        b.push_back(std::nextafter(p, inf));
    }
    const size_t positive = b.size();
    for (size_t i = 0; i < positive; ++i) b.push_back(-b[i]);
    return b;
}

// The boundaries, then `count` random finite bit patterns, spread over every exponent.
std::vector<double> Values(size_t count) {
    std::vector<double> values = Boundaries();
    std::mt19937_64 random(20240731);
    while (count > 0) {
        const double d = std::bit_cast<double>(random());
        if (!std::isfinite(d)) continue;
        values.push_back(d);
        --count;
    }
    return values;
}

std::vector<Reals> Rows(const std::vector<double>& values) {
    std::vector<Reals> rows((values.size() + kColumns - 1) / kColumns);
    for (size_t i = 0; i < values.size(); ++i) rows[i / kColumns].v[i % kColumns] = values[i];
    return rows;
}

class ExactDoubles : public testing::Test {
protected:
    void SetUp() override {
        quillet::SetOutput(nullptr);
        db = DBAccess::CreateSQLite(dir.File("doubles.db3"), logger, &err);
        ASSERT_NE(db, nullptr) << err;
        ASSERT_TRUE(db->CreateTable<Reals>(&err)) << err;
    }

    // The table's rows against `expected`, by id from 1, as SQLite holds them
    // (sqlite3_column_double gives the stored double itself); or, with `through_layer`, the first
    // expected.size() rows as the layer's reader reads them. Stops after a few differences.
    void ExpectStored(const std::vector<Reals>& expected, const char* how, bool through_layer = false) {
        SCOPED_TRACE(how);
        std::vector<Reals> rows;
        if (through_layer) {
            rows = db->SliceSelect<Reals>("", &err, 1, static_cast<int64_t>(expected.size()) + 1);
        } else {
            sqlite3_stmt* raw = nullptr;
            const char* select = "SELECT * FROM [Reals] ORDER BY [id]";
            ASSERT_EQ(sqlite3_prepare_v2(handle(), select, -1, &raw, nullptr), SQLITE_OK);
            SqliteStatement statement(raw);
            while (sqlite3_step(raw) == SQLITE_ROW) {
                Reals& row = rows.emplace_back();
                row.id = sqlite3_column_int64(raw, 0);
                for (size_t c = 0; c < kColumns; ++c) {
                    const int column = static_cast<int>(c) + 1;
                    const int type = sqlite3_column_type(raw, column);
                    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(raw, column));
                    // NaN is stored as the text 'nan'; anything else (NULL, say) as -infinity,
                    // which no written value is.
                    if (type == SQLITE_FLOAT) {
                        row.v[c] = sqlite3_column_double(raw, column);
                    } else if (type == SQLITE_TEXT && std::string(text) == "nan") {
                        row.v[c] = std::numeric_limits<double>::quiet_NaN();
                    } else {
                        row.v[c] = -std::numeric_limits<double>::infinity();
                    }
                }
            }
        }
        ASSERT_EQ(rows.size(), expected.size()) << err;
        size_t wrong = 0, first_wrong = 0;
        for (size_t r = 0; r < rows.size(); ++r) {
            ASSERT_EQ(rows[r].id, static_cast<int64_t>(r) + 1);
            for (size_t c = 0; c < kColumns; ++c) {
                const double want = expected[r].v[c], got = rows[r].v[c];
                if (std::isnan(want) ? std::isnan(got) : Bits(got) == StoredBits(want)) continue;
                if (wrong++ < 5) {
                    ADD_FAILURE() << "row " << r + 1 << " column " << c << ": wrote " << Shown(want) << ", read "
                                  << Shown(got);
                }
                if (wrong == 1) first_wrong = r;
            }
        }
        EXPECT_EQ(wrong, 0u) << "of " << rows.size() * kColumns << " doubles; the first in row " << first_wrong + 1;
    }

    // The "execute sql" record of a statement text without characters that JSON escapes.
    static std::string ExecRecord(const std::string& sql) {
        return "{\"c2\":\"db_sqlite\",\"sql\":\"" + sql + "\",\"level\":\"info\",\"msg\":\"execute sql\"}";
    }
    sqlite3* handle() { return db->sqlite->db.get(); }
    // The rows of a table, straight from the file (the largest size_t when it cannot tell).
    size_t Count(const char* table) {
        sqlite3_stmt* raw = nullptr;
        const std::string sql = std::string("SELECT count(*) FROM [") + table + "]";
        if (sqlite3_prepare_v2(handle(), sql.c_str(), -1, &raw, nullptr) != SQLITE_OK) return static_cast<size_t>(-1);
        SqliteStatement statement(raw);
        if (sqlite3_step(raw) != SQLITE_ROW) return static_cast<size_t>(-1);
        return static_cast<size_t>(sqlite3_column_int64(raw, 0));
    }

    test_support::TempDir dir;
    quillet::Logger logger;
    std::string err;
    std::shared_ptr<DBAccess> db;
};

// A million random bit patterns and every boundary through each of the three writes, in blocks
// so that the file is written once per write.
TEST_F(ExactDoubles, EveryFiniteDoubleReadsBackBitForBit) {
    std::vector<Reals> rows = Rows(Values(1'000'000));
    // NaN in a few columns: it stays a literal among the doubles around it.
    for (size_t r = 0; r < rows.size(); r += 997) rows[r].v[r % kColumns] = std::numeric_limits<double>::quiet_NaN();

    ASSERT_TRUE(db->BeginTransaction(&err)) << err;
    constexpr size_t kBatch = 2000;
    for (size_t at = 0; at < rows.size(); at += kBatch) {
        const std::vector<Reals> batch(rows.begin() + at, rows.begin() + std::min(rows.size(), at + kBatch));
        ASSERT_TRUE(db->BatchInsert(batch, &err)) << err;
    }
    ASSERT_TRUE(db->EndTransaction(&err)) << err;
    ExpectStored(rows, "BatchInsert");

    // Each row takes the values of the next one.
    std::vector<Reals> moved(rows.size());
    for (size_t r = 0; r < rows.size(); ++r) {
        moved[r] = rows[(r + 1) % rows.size()];
        moved[r].id = static_cast<int64_t>(r) + 1;
    }
    ASSERT_TRUE(db->BeginTransaction(&err)) << err;
    for (const Reals& row : moved) ASSERT_TRUE(db->Update(row, &err)) << err;
    ASSERT_TRUE(db->EndTransaction(&err)) << err;
    ExpectStored(moved, "Update");

    ASSERT_TRUE(db->DropTable<Reals>(&err)) << err;
    ASSERT_TRUE(db->CreateTable<Reals>(&err)) << err;
    ASSERT_TRUE(db->BeginTransaction(&err)) << err;
    for (Reals row : rows) ASSERT_TRUE(db->Insert(row, &err)) << err;
    ASSERT_TRUE(db->EndTransaction(&err)) << err;
    ExpectStored(rows, "Insert");
    // And as the layer's reader reads them: the boundaries and a share of the random doubles.
    ExpectStored(std::vector<Reals>(rows.begin(), rows.begin() + rows.size() / 8), "Insert, read by the layer", true);
}

// What SQLite runs is the logged text with each finite double as ?, bound in order; NaN and
// infinities keep their literals, and a ? inside a text is no parameter.
TEST_F(ExactDoubles, WritesRunTheirFiniteDoublesBoundAndLogTheirLiterals) {
    TestStruct t;
    t.id = 4;
    t.name = "what? ?1 :a";
    t.weight = 17234.67122134489;
    const SqliteWrite insert = SqliteInsertWriter().InsertWrite(t);
    EXPECT_EQ(insert.text,
              "INSERT INTO [TestStruct] VALUES (NULL,'what? ?1 :a',20,1,17234.67122134489,'Male','[]','[]',0,"
              "19800101);");
    EXPECT_EQ(insert.run, "INSERT INTO [TestStruct] VALUES (NULL,'what? ?1 :a',20,1,?,'Male','[]','[]',0,19800101);");
    EXPECT_EQ(insert.reals, std::vector<double>{17234.67122134489});
    EXPECT_FALSE(insert.several);
    const SqliteWrite update = SqliteUpdateWriter().UpdateWrite(t);
    EXPECT_EQ(update.text, SqliteUpdateWriter().UpdateSql(t));
    EXPECT_EQ(update.run,
              "UPDATE [TestStruct] SET [id]=4, [name]='what? ?1 :a', [age]=20, [adult]=1, [weight]=?, [sex]='Male', "
              "[records]='[]', [any_data]='[]', [dt]=0, [birth]=19800101 WHERE [id]=4;");
    EXPECT_EQ(update.reals, std::vector<double>{17234.67122134489});
    for (const double unbound : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                                 -std::numeric_limits<double>::infinity()}) {
        t.weight = unbound;
        const SqliteWrite w = SqliteInsertWriter().InsertWrite(t);
        EXPECT_EQ(w.run, w.text);
        EXPECT_TRUE(w.reals.empty());
    }

    // Through the file: the record shows the literal, the row holds the double itself.
    Reals r;
    r.v = {17234.67122134489, -17234.67122134489, 9.9999999999999983e-303, 1,
           std::numeric_limits<double>::quiet_NaN(), 0.1, DBL_MAX, std::numeric_limits<double>::denorm_min()};
    r.v[8] = 2.5;
    test_support::LogCapture capture;
    ASSERT_TRUE(db->Insert(r, &err)) << err;
    EXPECT_EQ(capture.Lines(), std::vector<std::string>{ExecRecord(SqliteInsertWriter().InsertSql(r))});
    EXPECT_NE(capture.Text().find(",17234.67122134489,-17234.67122134489,"), std::string::npos) << capture.Text();
    ExpectStored({r}, "Insert");
    capture.Clear();
    r.v[0] = std::nextafter(r.v[0], 0.0);
    ASSERT_TRUE(db->Update(r, &err)) << err;
    EXPECT_EQ(capture.Lines(), std::vector<std::string>{ExecRecord(SqliteUpdateWriter().UpdateSql(r))});
    ExpectStored({r}, "Update");
    // An infinity is not bound: it fails at SQLite, naming the word it took for a column.
    r.v[3] = std::numeric_limits<double>::infinity();
    EXPECT_FALSE(db->Update(r, &err));
    EXPECT_NE(err.find("no such column: inf"), std::string::npos) << err;
}

// A batch with more doubles than one statement may bind runs as several INSERTs of whole rows,
// logged as the one statement it is and kept or undone as one.
TEST_F(ExactDoubles, BatchesBeyondTheVariableLimitRunAsOneStatement) {
    std::vector<TestStruct> records(50);
    for (size_t k = 0; k < records.size(); ++k) {
        records[k].name = "r" + std::to_string(k);
        records[k].weight = 17234.67122134489 + static_cast<double>(k) * 0x1p-38;
    }
    records[10].weight = std::numeric_limits<double>::quiet_NaN();  // not bound: one row binds nothing

    const std::vector<TestStruct> three(records.begin(), records.begin() + 3);
    const SqliteWrite small = SqliteInsertWriter().BatchInsertWrite(three, 2);
    EXPECT_TRUE(small.several);
    EXPECT_EQ(small.run,
              "INSERT INTO [TestStruct] VALUES (NULL,'r0',20,1,?,'Male','[]','[]',0,19800101), "
              "(NULL,'r1',20,1,?,'Male','[]','[]',0,19800101);"
              "INSERT INTO [TestStruct] VALUES (NULL,'r2',20,1,?,'Male','[]','[]',0,19800101);");
    EXPECT_EQ(small.reals, (std::vector<double>{records[0].weight, records[1].weight, records[2].weight}));
    EXPECT_EQ(small.text, SqliteInsertWriter().BatchInsertSql(three));
    EXPECT_FALSE(SqliteInsertWriter().BatchInsertWrite(records, 49).several);

    ASSERT_TRUE(db->DropTable<TestStruct>(&err)) << err;
    ASSERT_TRUE(db->CreateTable<TestStruct>(&err)) << err;
    sqlite3_limit(handle(), SQLITE_LIMIT_VARIABLE_NUMBER, 7);
    test_support::LogCapture capture;
    ASSERT_TRUE(db->BatchInsert(records, &err)) << err;
    EXPECT_EQ(capture.Lines(), std::vector<std::string>{ExecRecord(SqliteInsertWriter().BatchInsertSql(records))});
    const std::vector<TestStruct> stored = db->Select<TestStruct>(&err);
    ASSERT_EQ(stored.size(), records.size()) << err;
    for (size_t k = 0; k < records.size(); ++k) {
        EXPECT_EQ(stored[k].name, records[k].name);
        if (k == 10) {
            EXPECT_TRUE(std::isnan(stored[k].weight));
        } else {
            EXPECT_EQ(Bits(stored[k].weight), Bits(records[k].weight)) << k;
        }
    }
    EXPECT_FALSE(db->sqlite->failed);

    // A later INSERT that fails takes the earlier ones with it, in a block as outside one.
    records[40].weight = std::numeric_limits<double>::infinity();
    EXPECT_FALSE(db->BatchInsert(records, &err));
    EXPECT_NE(err.find("no such column: inf"), std::string::npos) << err;
    EXPECT_TRUE(db->sqlite->failed);
    EXPECT_EQ(Count("TestStruct"), records.size());
    EXPECT_EQ(sqlite3_get_autocommit(handle()), 1);
    ASSERT_TRUE(db->BeginTransaction(&err)) << err;
    TestStruct before;
    ASSERT_TRUE(db->Insert(before, &err)) << err;
    EXPECT_FALSE(db->BatchInsert(records, &err));
    EXPECT_EQ(Count("TestStruct"), records.size() + 1);  // the block goes on without the batch
    EXPECT_EQ(sqlite3_get_autocommit(handle()), 0);
    EXPECT_FALSE(db->EndTransaction(&err));  // rolled back for the failed statement
    EXPECT_EQ(Count("TestStruct"), records.size());

    // A row with more doubles than the limit has a statement of its own, which SQLite refuses.
    std::vector<Reals> wide(3);
    EXPECT_FALSE(db->BatchInsert(wide, &err));
    EXPECT_NE(err.find("too many SQL variables"), std::string::npos) << err;
    EXPECT_EQ(Count("Reals"), 0u);
    EXPECT_EQ(sqlite3_get_autocommit(handle()), 1);
}

// Each INSERT of a batch takes as many whole rows as the limit lets it bind: five rows of one
// double each under a limit of two run as 2 + 2 + 1, not 2 + 1 + 1 + 1.
TEST_F(ExactDoubles, ABatchRunsAsFewInsertsAsTheLimitAllows) {
    struct Case {
        size_t rows, limit;
        std::vector<size_t> per_insert;
    };
    const Case cases[] = {{5, 2, {2, 2, 1}}, {4, 2, {2, 2}}, {7, 3, {3, 3, 1}}, {5, 1, {1, 1, 1, 1, 1}}, {5, 5, {5}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rows) + " rows, limit " + std::to_string(c.limit));
        std::vector<TestStruct> records(c.rows);
        for (size_t k = 0; k < c.rows; ++k) records[k].weight = 0.5 + static_cast<double>(k);
        const SqliteWrite write = SqliteInsertWriter().BatchInsertWrite(records, c.limit);
        std::vector<size_t> per_insert;
        size_t at = 0;
        for (size_t end; (end = write.run.find(';', at)) != std::string::npos; at = end + 1) {
            const std::string statement = write.run.substr(at, end - at);
            size_t rows = 0;
            for (size_t p = statement.find("(NULL"); p != std::string::npos; p = statement.find("(NULL", p + 1)) ++rows;
            per_insert.push_back(rows);
        }
        EXPECT_EQ(per_insert, c.per_insert) << write.run;
        EXPECT_EQ(write.several, c.per_insert.size() > 1);
        EXPECT_EQ(write.reals.size(), c.rows);
    }
}

// A text SQLite runs with more ? than doubles is refused before it runs, rather than binding NULL
// to the rest; in a batch of several INSERTs the earlier ones are undone with it.
TEST_F(ExactDoubles, ARunTextWithMoreParametersThanDoublesIsRefused) {
    struct Case {
        const char* what;
        std::string run;
        std::vector<double> reals;
        bool several, ok;
        size_t stored;
    };
    const std::string insert = "INSERT INTO [Reals] ([v0], [v1]) VALUES (?, ?);";
    const Case cases[] = {
        {"one double short", insert, {1.5}, false, false, 0},
        {"as many doubles as parameters", insert, {1.5, 2.5}, false, true, 1},
        {"the second INSERT of a batch one short", insert + insert, {1.5, 2.5, 3.5}, true, false, 0},
        {"a batch with all its doubles", insert + insert, {1.5, 2.5, 3.5, 4.5}, true, true, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(db->sqlite->Exec("DELETE FROM [Reals];", &err)) << err;
        db->sqlite->failed = false;
        SqliteWrite write;
        write.text = "INSERT INTO [Reals] ([v0], [v1]) VALUES (1.5, 2.5);";
        write.run = c.run;
        write.reals = c.reals;
        write.several = c.several;
        err = "untouched";
        EXPECT_EQ(db->sqlite->Exec(write, &err), c.ok);
        EXPECT_EQ(err, c.ok ? "untouched" : "the statement has more parameters than values to bind");
        EXPECT_EQ(db->sqlite->failed, !c.ok);
        EXPECT_EQ(Count("Reals"), c.stored);
        EXPECT_EQ(sqlite3_get_autocommit(handle()), 1);
    }
}

}  // namespace
