// The database suite, run once on a temporary SQLite file and once on the PostgreSQL test
// server (127.0.0.1:5432, login from PGUSER, PGPASSWORD and PGDATABASE).
#include <gtest/gtest.h>

#include <any>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "database/db_access.h"
#include "db/temp_sqlite_db.h"
#include "db/test_records.h"
#include "kelplib/time.h"
#include "quillet/logger.h"

namespace {

// Reads an environment variable for the PostgreSQL login. An unset variable becomes an empty
// string, so a null pointer never reaches the std::string construction.
std::string Setting(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// The special text: every character the quoting of text literals must survive.
const std::string kSpecialText = "S contains 中文, \t, \n, \\, #, %, %%, ', \", and @.";

// The largest int64_t, passed as SliceSelect's end bound where the slice should run through the
// last matching row.
constexpr int64_t kNoEnd = std::numeric_limits<int64_t>::max();

}  // namespace

// Each TEST_P body runs once for each back end named by the parameter, under the same assertions.
// So the ids, the row order and the round-trip values must match on SQLite and on PostgreSQL.
class SmallDb : public testing::TestWithParam<std::string> {
protected:
    void SetUp() override {}

    // m_db is reset before Close, so the copy in m_temp_db.db is the last holder and Close shuts
    // the file before removing it. For PostgreSQL, m_temp_db was never filled.
    void TearDown() override {
        m_db.reset();
        m_temp_db.Close();
    }

    // Every body starts here; a back end that cannot be opened fails the test at once.
    void InitDb(const std::string& param) {
        quillet::SetOutput(nullptr);
        quillet::Logger logger;
        std::string err;
        // Any parameter other than "SQLite" selects PostgreSQL.
        if (param == "SQLite") {
            m_temp_db = CreateTempSqliteDb(logger, &err);
            m_db = m_temp_db.db;
            // A failed ASSERT here returns only from InitDb, not from the test, which is why every
            // body wraps the call.
            ASSERT_NE(m_db, nullptr) << "the SQLite back end could not be opened at " << m_temp_db.path << ": "
                                     << err;
        } else {
            m_db = DBAccess::CreatePostgreSQL("127.0.0.1", "5432", Setting("PGUSER"), Setting("PGPASSWORD"),
                                              Setting("PGDATABASE"), logger, &err);
            ASSERT_NE(m_db, nullptr) << "the PostgreSQL back end could not be opened at 127.0.0.1:5432: " << err;
        }
    }

    TempSqliteDb m_temp_db;
    std::shared_ptr<DBAccess> m_db;
};

INSTANTIATE_TEST_SUITE_P(TestSmallDbSQLite, SmallDb, testing::Values("SQLite"));
INSTANTIATE_TEST_SUITE_P(TestSmallDbPostgreSQL, SmallDb, testing::Values("PostgreSQL"));

TEST_P(SmallDb, Basic) {
    // ASSERT_NO_FATAL_FAILURE stops the test when InitDb could not open the back end. Without it,
    // the body would go on with a null m_db.
    ASSERT_NO_FATAL_FAILURE(InitDb(GetParam()));
    std::string err;
    // The drop's error is ignored because the table may not exist yet. On PostgreSQL it may remain
    // from an earlier run, so dropping first gives every test an empty table whose ids start at 1.
    m_db->DropTable<TestStruct>(&err);
    ASSERT_TRUE(m_db->CreateTable<TestStruct>(&err)) << err;
    auto datas = m_db->Select<TestStruct>(&err);
    ASSERT_TRUE(datas.empty());

    TestStruct t;
    // kSpecialText checks that quoting survives insert and select, including quotes, backslashes,
    // percent signs and control characters.
    t.name = kSpecialText;
    t.age = 10;
    t.adult = true;
    t.weight = 33.3;
    t.sex = Sex::Male;
    t.records.push_back({1, "a"});
    t.records.push_back({2, "b"});
    const int64_t first_stamp = kelplib::DateTimeStringToEpochNano("2021-12-28T20:55:19.273241000+08:00");
    t.dt = first_stamp;
    t.birth = 20220731;
    // Five values of different types. The select below reads back the first four as int, double,
    // std::string (stored from a string literal) and bool, and checks the unsigned 0u only through
    // the count of five.
    t.any_data.push_back(1);
    t.any_data.push_back(2.1);
    t.any_data.push_back("halo");
    t.any_data.push_back(false);
    t.any_data.push_back(0u);
    // Insert writes the new row's id back into t, so the first row of an empty table gets 1.
    ASSERT_TRUE(m_db->Insert(t, &err)) << err;
    ASSERT_EQ(t.id, 1);

    datas = m_db->Select<TestStruct>(&err);
    ASSERT_EQ(datas.size(), 1u) << err;
    ASSERT_EQ(datas[0].id, 1);
    ASSERT_EQ(datas[0].any_data.size(), 5u);
    ASSERT_EQ(std::any_cast<int>(datas[0].any_data[0]), 1);
    ASSERT_EQ(std::any_cast<double>(datas[0].any_data[1]), 2.1);
    ASSERT_EQ(std::any_cast<std::string>(datas[0].any_data[2]), "halo");
    ASSERT_EQ(std::any_cast<bool>(datas[0].any_data[3]), false);
    ASSERT_EQ(datas[0].name, t.name);
    ASSERT_EQ(datas[0].age, t.age);
    ASSERT_EQ(datas[0].adult, t.adult);
    ASSERT_EQ(datas[0].weight, t.weight);
    ASSERT_EQ(datas[0].sex, t.sex);
    ASSERT_EQ(datas[0].records.size(), t.records.size());
    ASSERT_EQ(datas[0].records[0].i, 1);
    ASSERT_EQ(datas[0].records[0].s, "a");
    ASSERT_EQ(datas[0].records[1].i, 2);
    ASSERT_EQ(datas[0].records[1].s, "b");
    // dt is compared exactly, so the 273241000 nanoseconds past the second must survive the back
    // end.
    ASSERT_EQ(datas[0].dt, first_stamp);
    ASSERT_EQ(datas[0].birth, t.birth);

    // A fresh TestStruct resets every field to the constructor defaults, leaving records and
    // any_data empty. id 1 then picks the row that Update rewrites.
    t = TestStruct();
    t.id = 1;
    // A 4000-character name checks that long text comes back whole.
    t.name = std::string(4000, 'a');
    t.age = 20;
    t.adult = false;
    t.weight = 43.3;
    // A whole-second timestamp differs from the stored one, so this check shows that Update
    // replaced dt.
    const int64_t second_stamp = kelplib::DateTimeStringToEpochNano("2021-12-28T20:55:19.000000000+08:00");
    t.dt = second_stamp;
    ASSERT_TRUE(m_db->Update(t, &err)) << err;

    datas = m_db->Select<TestStruct>(&err);
    ASSERT_EQ(datas.size(), 1u) << err;
    ASSERT_EQ(datas[0].id, 1);
    ASSERT_EQ(datas[0].name, t.name);
    ASSERT_EQ(datas[0].name.size(), 4000u);
    ASSERT_EQ(datas[0].age, 20);
    ASSERT_EQ(datas[0].adult, false);
    ASSERT_EQ(datas[0].weight, 43.3);
    ASSERT_EQ(datas[0].dt, second_stamp);

    // Delete needs only the id; the other fields keep their defaults.
    t = TestStruct();
    t.id = 1;
    ASSERT_TRUE(m_db->Delete(t, &err)) << err;
    datas = m_db->Select<TestStruct>(&err);
    ASSERT_TRUE(datas.empty());
}

TEST_P(SmallDb, BatchInsert) {
    ASSERT_NO_FATAL_FAILURE(InitDb(GetParam()));
    std::string err;
    m_db->DropTable<TestStruct>(&err);
    ASSERT_TRUE(m_db->CreateTable<TestStruct>(&err)) << err;
    auto datas = m_db->Select<TestStruct>(&err);
    ASSERT_TRUE(datas.empty());

    // t is reused across rounds and its records are cleared each time, so every copy pushed holds
    // exactly the two sub-records.
    TestStruct t;
    std::vector<TestStruct> records;
    for (int i = 0; i < 3; ++i) {
        t.name = kSpecialText;
        t.age = 10;
        t.adult = true;
        t.weight = 33.3;
        t.sex = Sex::Male;
        t.records.clear();
        t.records.push_back({1, "a"});
        t.records.push_back({2, "b"});
        records.push_back(t);
    }
    // BatchInsert is expected to store the three records in order as ids 1 to 3. The checks below
    // are spread across the three rows.
    ASSERT_TRUE(m_db->BatchInsert(records, &err)) << err;

    datas = m_db->Select<TestStruct>(&err);
    ASSERT_EQ(datas.size(), 3u) << err;
    ASSERT_EQ(datas[0].id, 1);
    ASSERT_EQ(datas[0].name, t.name);
    ASSERT_EQ(datas[0].age, t.age);
    ASSERT_EQ(datas[0].adult, t.adult);
    ASSERT_EQ(datas[1].weight, t.weight);
    ASSERT_EQ(datas[1].sex, t.sex);
    ASSERT_EQ(datas[1].records.size(), t.records.size());
    ASSERT_EQ(datas[1].records[0].i, 1);
    ASSERT_EQ(datas[2].records[0].s, "a");
    ASSERT_EQ(datas[2].records[1].i, 2);
    ASSERT_EQ(datas[2].records[1].s, "b");
}

TEST_P(SmallDb, InsertNaN) {
    ASSERT_NO_FATAL_FAILURE(InitDb(GetParam()));
    std::string err;
    m_db->DropTable<TestStruct>(&err);
    ASSERT_TRUE(m_db->CreateTable<TestStruct>(&err)) << err;
    auto datas = m_db->Select<TestStruct>(&err);
    ASSERT_TRUE(datas.empty());

    TestStruct t;
    t.name = "zhang";
    t.age = 10;
    t.adult = true;
    // NaN never equals itself, so the stored weight is checked with isnan after the row is found
    // by name.
    t.weight = std::numeric_limits<double>::quiet_NaN();
    ASSERT_TRUE(m_db->Insert(t, &err)) << err;

    auto result = m_db->Select<TestStruct>("name = 'zhang'", &err);
    ASSERT_TRUE(result.size() == 1) << err;
    ASSERT_TRUE(std::isnan(result[0].weight));
}

TEST_P(SmallDb, SliceSelect) {
    ASSERT_NO_FATAL_FAILURE(InitDb(GetParam()));
    std::string err;
    const std::string condition = "name = 'zhang'";
    m_db->DropTable<TestStruct>(&err);
    ASSERT_TRUE(m_db->CreateTable<TestStruct>(&err)) << err;
    auto result = m_db->Select<TestStruct>(&err);
    ASSERT_TRUE(result.empty());

    // Ten rows get ids 1 to 10. Even i receive the name the condition matches, so the matches are
    // ids 1, 3, 5, 7 and 9, with ages 0, 2, 4, 6 and 8.
    for (int i = 0; i < 10; ++i) {
        TestStruct t;
        t.name = i % 2 == 1 ? "wang" : "zhang";
        t.age = i;
        t.adult = true;
        t.weight = 33.3;
        ASSERT_TRUE(m_db->Insert(t, &err)) << err;
    }

    result = m_db->Select<TestStruct>(condition, &err);
    ASSERT_EQ(result.size(), 5u) << err;
    ASSERT_EQ(result[0].id, 1);
    ASSERT_EQ(result[1].id, 3);
    ASSERT_EQ(result[2].id, 5);
    ASSERT_EQ(result[3].id, 7);
    ASSERT_EQ(result[4].id, 9);

    // With both bounds non-negative, the expected rows are the matches whose ids (here equal to
    // row positions counted from 1) run from the start up to but not including the end. So 5 to
    // kNoEnd gives 5, 7 and 9, and 5 to 7 gives 5 alone.
    result = m_db->SliceSelect<TestStruct>(condition, &err, 5, kNoEnd);
    ASSERT_EQ(result.size(), 3u) << err;
    ASSERT_EQ(result[0].id, 5);
    ASSERT_EQ(result[1].id, 7);
    ASSERT_EQ(result[2].id, 9);

    result = m_db->SliceSelect<TestStruct>(condition, &err, 5, 7);
    ASSERT_EQ(result.size(), 1u) << err;
    ASSERT_EQ(result[0].id, 5);

    // A null err pointer is accepted, and an end of 50, past every id, still stops at id 9.
    result = m_db->SliceSelect<TestStruct>(condition, nullptr, 5, 50);
    ASSERT_EQ(result.size(), 3u) << err;
    ASSERT_EQ(result[0].id, 5);
    ASSERT_EQ(result[1].id, 7);
    ASSERT_EQ(result[2].id, 9);

    // An end below the start yields no rows rather than an error.
    result = m_db->SliceSelect<TestStruct>(condition, &err, 5, 4);
    ASSERT_EQ(result.size(), 0u) << err;

    result = m_db->SliceSelect<TestStruct>(condition, &err, 0, 5);
    ASSERT_EQ(result.size(), 2u) << err;
    ASSERT_EQ(result[0].id, 1);
    ASSERT_EQ(result[1].id, 3);

    // A negative start counts back through the matching rows, so -2 keeps the last two matches,
    // ids 7 and 9.
    result = m_db->SliceSelect<TestStruct>(condition, &err, -2, kNoEnd);
    ASSERT_EQ(result.size(), 2u) << err;
    ASSERT_EQ(result[0].id, 7);
    ASSERT_EQ(result[1].id, 9);

    // The extra argument names the column to order by, so the last match by age is the row with
    // age 8.
    result = m_db->SliceSelect<TestStruct>(condition, &err, -1, kNoEnd, "age");
    ASSERT_EQ(result.size(), 1u) << err;
    ASSERT_EQ(result[0].age, 8);

    // With both bounds negative, -4 starts at the second of the five matches and -2 leaves out the
    // last two, giving ids 3 and 5.
    result = m_db->SliceSelect<TestStruct>(condition, &err, -4, -2);
    ASSERT_EQ(result.size(), 2u) << err;
    ASSERT_EQ(result[0].id, 3);
    ASSERT_EQ(result[1].id, 5);

    // Start 0 with end -2 drops the last two matches, leaving ids 1, 3 and 5.
    result = m_db->SliceSelect<TestStruct>(condition, &err, 0, -2);
    ASSERT_EQ(result.size(), 3u) << err;
    ASSERT_EQ(result[0].id, 1);
    ASSERT_EQ(result[1].id, 3);
    ASSERT_EQ(result[2].id, 5);

    // A positive start with a negative end is the mixed case. Whenever SliceSelect throws on it,
    // the message must equal the exact text below.
    for (int i = 0; i < 2; ++i) {
        try {
            result = m_db->SliceSelect<TestStruct>(condition, nullptr, 2, -2);
        } catch (const std::exception& ex) {
            ASSERT_EQ(std::string(ex.what()), "暂不支持的筛选方式.");
        }
    }
}

TEST_P(SmallDb, Transaction) {
    ASSERT_NO_FATAL_FAILURE(InitDb(GetParam()));
    std::string err;
    m_db->DropTable<TestStruct>(&err);
    bool r = m_db->CreateTable<TestStruct>(&err);
    ASSERT_TRUE(r) << err;
    auto datas = m_db->Select<TestStruct>(&err);
    ASSERT_TRUE(datas.empty());

    // Inside the transaction the insert succeeds and the delete with an invalid condition fails.
    // EndTransaction then reports failure and the select finds no row, so the single failed
    // statement also discards the insert.
    m_db->BeginTransaction(&err);
    {
        TestStruct t;
        t.name = "zhangsan";
        t.age = 8964;
        t.adult = true;
        t.weight = 33.3;
        ASSERT_TRUE(m_db->Insert(t, &err)) << err;
    }
    r = m_db->Delete<TestStruct>(std::string("where exec failed"), &err);
    ASSERT_FALSE(r);
    r = m_db->EndTransaction(&err);
    ASSERT_FALSE(r);
    datas = m_db->Select<TestStruct>(&err);
    ASSERT_EQ(datas.size(), 0u) << err;

    // This transaction holds only successful inserts, so EndTransaction commits both rows.
    m_db->BeginTransaction(&err);
    {
        TestStruct t;
        t.name = "zhangsan";
        t.age = 20;
        t.adult = true;
        t.weight = 33.3;
        ASSERT_TRUE(m_db->Insert(t, &err)) << err;
    }
    {
        TestStruct t;
        t.name = "lisi";
        t.age = 10;
        t.adult = true;
        t.weight = 33.3;
        ASSERT_TRUE(m_db->Insert(t, &err)) << err;
    }
    r = m_db->EndTransaction(&err);
    ASSERT_TRUE(r) << err;
    datas = m_db->Select<TestStruct>(&err);
    ASSERT_EQ(datas.size(), 2u) << err;
}

TEST_P(SmallDb, InsertReserved) {
    ASSERT_NO_FATAL_FAILURE(InitDb(GetParam()));
    std::string err;
    m_db->DropTable<ReservedStruct>(&err);
    bool r = m_db->CreateTable<ReservedStruct>(&err);
    ASSERT_TRUE(r) << err;
    // An empty condition string is expected to select every row, just like the call without one.
    auto datas = m_db->Select<ReservedStruct>(std::string(), &err);
    ASSERT_TRUE(datas.empty());

    ReservedStruct t;
    // The table name TABLE and the columns SELECT, WHERE, Order, offset and HAVING are keywords or
    // mixed case. Create, insert and select work only if the generated SQL quotes them.
    t.SELECT = "AS Both case COLUMN Create";
    t.WHERE = 10;
    t.Order = true;
    t.offset = 33.3;
    t.HAVING.push_back({1, "DISTINCT"});
    t.HAVING.push_back({2, "Except"});
    r = m_db->Insert(t, &err);
    ASSERT_TRUE(r) << err;
    ASSERT_EQ(t.id, 1);

    datas = m_db->Select<ReservedStruct>(&err);
    ASSERT_EQ(datas.size(), 1u) << err;
    ASSERT_EQ(datas[0].id, 1);
    ASSERT_EQ(datas[0].SELECT, t.SELECT);
    ASSERT_EQ(datas[0].WHERE, t.WHERE);
    ASSERT_EQ(datas[0].Order, t.Order);
    ASSERT_EQ(datas[0].offset, t.offset);
    ASSERT_EQ(datas[0].HAVING.size(), t.HAVING.size());
    ASSERT_EQ(datas[0].HAVING[0].i, 1);
    ASSERT_EQ(datas[0].HAVING[0].s, "DISTINCT");
    ASSERT_EQ(datas[0].HAVING[1].i, 2);
    ASSERT_EQ(datas[0].HAVING[1].s, "Except");

    // Dropping and recreating the table empties it, so the batch's ids again start at 1.
    m_db->DropTable<ReservedStruct>(&err);
    r = m_db->CreateTable<ReservedStruct>(&err);
    ASSERT_TRUE(r) << err;
    datas = m_db->Select<ReservedStruct>(&err);
    ASSERT_TRUE(datas.empty());

    ReservedStruct t1;
    std::vector<ReservedStruct> records;
    for (int i = 0; i < 3; ++i) {
        t1.SELECT = "AS Both case COLUMN Create";
        t1.WHERE = 10;
        t1.Order = true;
        t1.offset = 33.3;
        t1.HAVING.clear();
        t1.HAVING.push_back({1, "DISTINCT"});
        t1.HAVING.push_back({2, "Except"});
        records.push_back(t1);
    }
    r = m_db->BatchInsert(records, &err);
    ASSERT_TRUE(r) << err;

    auto datas1 = m_db->Select<ReservedStruct>(&err);
    ASSERT_EQ(datas1.size(), 3u) << err;
    ASSERT_EQ(datas1[0].id, 1);
    ASSERT_EQ(datas1[0].SELECT, t1.SELECT);
    ASSERT_EQ(datas1[0].WHERE, t1.WHERE);
    ASSERT_EQ(datas1[0].Order, t1.Order);
    ASSERT_EQ(datas1[1].offset, t1.offset);
    ASSERT_EQ(datas1[1].HAVING.size(), t1.HAVING.size());
    ASSERT_EQ(datas1[1].HAVING[0].i, 1);
    ASSERT_EQ(datas1[2].HAVING[0].s, "DISTINCT");
    ASSERT_EQ(datas1[2].HAVING[1].i, 2);
    ASSERT_EQ(datas1[2].HAVING[1].s, "Except");
}

TEST_P(SmallDb, CreateIndex) {
    ASSERT_NO_FATAL_FAILURE(InitDb(GetParam()));
    std::string err;
    m_db->DropTable<TestStruct>(&err);
    bool r = m_db->CreateTable<TestStruct>(&err);
    ASSERT_TRUE(r) << err;
    // Builds a two-column index on name and age in the new table, and the table is dropped
    // afterwards.
    r = m_db->CreateIndex<TestStruct>("idx_test_name_age", {"name", "age"}, &err);
    ASSERT_TRUE(r) << err;
    m_db->DropTable<TestStruct>(&err);
}
