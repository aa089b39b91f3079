// Records through real databases: tables, writes, reads, selects and their logs, on both back ends.
#include <any>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "backend.h"
#include "quillet/retention.h"
#include "db/test_records.h"
#include "kelplib/time.h"

namespace {

using test_support::LogCapture;

// The table that hostile texts and names aim at.
struct Victim {
    int64_t id = -1;
    std::string name;
    int32_t age = 0;
    static const char* const table_name;
    template <class Ar>
    void VisitFields(Ar& ar) {
        ar.Visit(Field("name", name)).Visit(Field("age", age));
    }
};
const char* const Victim::table_name = "victim";

class Records : public BackendTest {
protected:
    void SetUp() override {
        BackendTest::SetUp();
        if (HasFatalFailure()) return;
        db->DropTable<TestStruct>(nullptr);
        db->DropTable<ReservedStruct>(nullptr);
        ASSERT_TRUE(db->CreateTable<TestStruct>(&err)) << err;
        failed() = false;
    }
    void TearDown() override {
        if (db) {
            db->DropTable<TestStruct>(nullptr);
            db->DropTable<ReservedStruct>(nullptr);
            db->DropTable<Victim>(nullptr);
        }
    }

    // Fills the victim table; every case must leave it with these rows.
    void MakeVictim() {
        db->DropTable<Victim>(nullptr);
        ASSERT_TRUE(db->CreateTable<Victim>(&err)) << err;
        for (const auto& [name, age] : std::vector<std::pair<std::string, int32_t>>{{"v1", 1}, {"v2", 2}, {"v3", 3}}) {
            Victim v;
            v.name = name;
            v.age = age;
            ASSERT_TRUE(db->Insert(v, &err)) << err;
        }
        failed() = false;
    }
    void ExpectVictimAsMade() {
        std::string select_err;
        std::vector<std::string> rows;
        for (const auto& v : db->Select<Victim>(&select_err)) {
            rows.push_back(std::to_string(v.id) + " " + v.name + " " + std::to_string(v.age));
        }
        EXPECT_EQ(rows, (std::vector<std::string>{"1 v1 1", "2 v2 2", "3 v3 3"})) << select_err;
    }

    TestStruct Named(const std::string& name, int32_t age = 20) {
        TestStruct t;
        t.name = name;
        t.age = age;
        return t;
    }

    std::vector<int64_t> Ids(const std::vector<TestStruct>& records) {
        std::vector<int64_t> ids;
        for (const auto& r : records) ids.push_back(r.id);
        return ids;
    }

    // The log lines whose event text is `message`, SQLite's own warnings left out.
    static std::vector<std::string> LogLinesOf(const LogCapture& capture, const std::string& message) {
        std::vector<std::string> lines;
        for (const auto& line : capture.Lines()) {
            if (line.find("\"msg\":\"" + message + "\"}") != std::string::npos) lines.push_back(line);
        }
        return lines;
    }

    std::string err;
};
INSTANTIATE_BACKENDS(Records);

TEST_P(Records, TablesAreCreatedOnceDroppedAlwaysAndIndexed) {
    err = "untouched";
    EXPECT_FALSE(db->CreateTable<TestStruct>(&err));
    EXPECT_NE(err.find("already exists"), std::string::npos) << err;
    EXPECT_TRUE(failed());
    err = "untouched";
    EXPECT_TRUE(db->CreateTable<ReservedStruct>(&err));
    EXPECT_TRUE(db->DropTable<ReservedStruct>(&err));
    EXPECT_TRUE(db->DropTable<ReservedStruct>(&err));  // missing is fine
    EXPECT_EQ(err, "untouched");

    const std::vector<std::string> columns = {"name", "age"};
    EXPECT_TRUE(db->CreateIndex<TestStruct>("idx_test_name_age", columns, &err)) << err;
    EXPECT_FALSE(db->CreateIndex<TestStruct>("idx_test_name_age", columns, &err));
    EXPECT_NE(err.find("already exists"), std::string::npos) << err;
    EXPECT_FALSE(db->CreateIndex<TestStruct>("idx_empty", {}, &err));
    // The index goes with its table.
    EXPECT_TRUE(db->DropTable<TestStruct>(nullptr));
    EXPECT_TRUE(db->CreateTable<TestStruct>(nullptr));
    EXPECT_TRUE(db->CreateIndex<TestStruct>("idx_test_name_age", columns, &err)) << err;
}

TEST_P(Records, InsertStoresAssignedIdsAndAFailedInsertKeepsIt) {
    TestStruct a = Named("a"), b = Named("b");
    ASSERT_TRUE(db->Insert(a, &err)) << err;
    ASSERT_TRUE(db->Insert(b, &err)) << err;
    EXPECT_EQ(a.id, 1);
    EXPECT_EQ(b.id, 2);
    db->DropTable<TestStruct>(nullptr);
    TestStruct c = Named("c");
    c.id = 77;
    err = "untouched";
    EXPECT_FALSE(db->Insert(c, &err));
    EXPECT_EQ(c.id, 77);
    EXPECT_NE(err, "untouched");
    EXPECT_TRUE(failed());
}

TEST_P(Records, BatchInsertStoresRowsInOrderAndAnEmptyBatchSendsNothing) {
    std::vector<TestStruct> batch = {Named("x", 1), Named("y", 2), Named("z", 3)};
    ASSERT_TRUE(db->BatchInsert(batch, &err)) << err;
    for (const auto& r : batch) EXPECT_EQ(r.id, -1);
    const auto rows = db->Select<TestStruct>(&err);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(Ids(rows), (std::vector<int64_t>{1, 2, 3}));
    EXPECT_EQ(rows[0].name, "x");
    EXPECT_EQ(rows[2].age, 3);

    LogCapture capture;
    failed() = true;
    err = "untouched";
    EXPECT_TRUE(db->BatchInsert(std::vector<TestStruct>{}, &err));
    EXPECT_EQ(capture.Text(), "");
    EXPECT_EQ(err, "untouched");
    EXPECT_TRUE(failed());
}

// A select's log text is built in the room the last select left, so that a repeated select does
// not grow it anew; what a smaller select logs is its own rows' texts alone.
TEST_P(Records, ASelectsLogTextIsBuiltInTheRoomTheLastSelectLeft) {
    std::vector<TestStruct> batch;
    for (int i = 0; i < 40; ++i) batch.push_back(Named("row " + std::to_string(i) + std::string(100, 'n'), i));
    ASSERT_TRUE(db->BatchInsert(batch, &err)) << err;
    auto room = [&] { return db->pg ? db->pg->select_log.capacity() : db->sqlite->select_log.capacity(); };
    LogCapture capture;
    ASSERT_EQ(db->Select<TestStruct>(&err).size(), 40u) << err;
    const size_t first = room();
    EXPECT_GT(first, size_t{40 * 100});
    ASSERT_EQ(db->Select<TestStruct>(&err).size(), 40u) << err;
    EXPECT_EQ(room(), first);
    ASSERT_EQ(db->Select<TestStruct>("id = 2", &err).size(), 1u) << err;
    EXPECT_EQ(room(), first);
    const auto lines = LogLinesOf(capture, "select result");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], lines[1]);
    EXPECT_NE(lines[2].find("\"columns_value\":\"(2, row 1n"), std::string::npos) << lines[2];
    EXPECT_EQ(lines[2].find("row 0n"), std::string::npos) << lines[2];
    EXPECT_EQ(lines[2].find("row 2n"), std::string::npos) << lines[2];
}

// A room grown past what is kept for good is given back once the selects have become small:
// after the run of small selects the policy waits for, not before.
TEST_P(Records, ASelectsLogRoomIsGivenBackOnceTheSelectsHaveBecomeSmall) {
    std::vector<TestStruct> batch;
    for (int i = 0; i < 30; ++i) batch.push_back(Named(std::string(50000, 'n'), i));
    ASSERT_TRUE(db->BatchInsert(batch, &err)) << err;
    auto room = [&] { return db->pg ? db->pg->select_log.capacity() : db->sqlite->select_log.capacity(); };
    ASSERT_EQ(db->Select<TestStruct>(&err).size(), 30u) << err;
    const size_t large = room();
    ASSERT_GT(large, quillet::Retention::kKeptBytes);
    for (int i = 1; i < quillet::Retention::kSmallRun; ++i) {
        ASSERT_EQ(db->Select<TestStruct>("id = 2", &err).size(), 1u) << err;
        EXPECT_EQ(room(), large) << "after " << i << " small selects";
    }
    ASSERT_EQ(db->Select<TestStruct>("id = 2", &err).size(), 1u) << err;
    EXPECT_LT(room(), large / 4);
}

// The room of the writes' texts, grown past what is kept for good, is given back once the writes
// have become small: when the write after the run of small ones the policy waits for takes it.
TEST_P(Records, AWritesRoomIsGivenBackOnceTheWritesHaveBecomeSmall) {
    std::vector<TestStruct> batch;
    for (int i = 0; i < 30; ++i) batch.push_back(Named(std::string(50000, 'n'), i));
    ASSERT_TRUE(db->BatchInsert(batch, &err)) << err;
    auto room = [&] { return db->pg ? db->pg->statement_room.capacity() : db->sqlite->statement_room.capacity(); };
    const size_t large = room();
    ASSERT_GT(large, quillet::Retention::kKeptBytes);
    for (int i = 1; i <= quillet::Retention::kSmallRun; ++i) {
        TestStruct t = Named("small", i);
        ASSERT_TRUE(db->Insert(t, &err)) << err;
        EXPECT_EQ(room(), large) << "after " << i << " small inserts";
    }
    TestStruct t = Named("small");
    ASSERT_TRUE(db->Insert(t, &err)) << err;
    EXPECT_LT(room(), large / 4);
    EXPECT_EQ(db->Select<TestStruct>("id = " + std::to_string(t.id), &err).at(0).name, "small") << err;
}

// The log room of a PostgreSQL select that is too short for the result, empty in a new handle or
// kept from a smaller select, is sized from the result's own lengths: grown by doubling it would
// end far past the size of the text. The text is the one a repeated select writes in its room.
TEST_P(Records, APgSelectsLogRoomTooShortIsSizedFromTheResult) {
    if (!IsPg()) GTEST_SKIP() << "SQLite reads its rows while the statement runs, with no lengths before";
    std::vector<TestStruct> batch;
    for (int i = 0; i < 30; ++i) batch.push_back(Named(std::string(50000, 'n'), i));
    ASSERT_TRUE(db->BatchInsert(batch, &err)) << err;
    const size_t text = 30 * 50000;
    for (const char* before : {"", "id = 2"}) {
        SCOPED_TRACE(*before != '\0' ? std::string("after a select of ") + before : "first select");
        auto fresh = Open(&err);
        ASSERT_NE(fresh, nullptr) << err;
        if (*before != '\0') {
            ASSERT_EQ(fresh->Select<TestStruct>(before, &err).size(), 1u) << err;
        }
        LogCapture capture;
        ASSERT_EQ(fresh->Select<TestStruct>(&err).size(), 30u) << err;
        const size_t sized = fresh->pg->select_log.capacity();
        EXPECT_GE(sized, text);
        EXPECT_LT(sized, text + text / 20);
        ASSERT_EQ(fresh->Select<TestStruct>(&err).size(), 30u) << err;
        EXPECT_EQ(fresh->pg->select_log.capacity(), sized);
        const auto lines = LogLinesOf(capture, "select result");
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0], lines[1]);
    }
}

TEST_P(Records, UpdateAndDeleteByIdAndByCondition) {
    for (const char* name : {"a", "b", "c"}) {
        TestStruct t = Named(name);
        ASSERT_TRUE(db->Insert(t, &err)) << err;
    }
    TestStruct changed = Named(std::string(4000, 'q'), 99);
    changed.id = 2;
    changed.adult = false;
    changed.records = {{5, "five"}};
    ASSERT_TRUE(db->Update(changed, &err)) << err;
    TestStruct nobody = Named("nobody");  // id -1 matches no row
    EXPECT_TRUE(db->Update(nobody, &err));
    EXPECT_TRUE(db->Delete(nobody, &err));
    EXPECT_TRUE(db->Delete<TestStruct>(std::string("name = 'nobody'"), &err));

    auto rows = db->Select<TestStruct>(&err);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].name, "a");
    EXPECT_EQ(rows[1].id, 2);
    EXPECT_EQ(rows[1].name, changed.name);
    EXPECT_EQ(rows[1].age, 99);
    EXPECT_FALSE(rows[1].adult);
    ASSERT_EQ(rows[1].records.size(), 1u);
    EXPECT_EQ(rows[1].records[0].s, "five");
    EXPECT_EQ(rows[2].name, "c");

    ASSERT_TRUE(db->Delete(rows[0], &err)) << err;
    ASSERT_TRUE(db->Delete<TestStruct>(std::string("name = 'c'"), &err)) << err;
    rows = db->Select<TestStruct>(&err);
    EXPECT_EQ(Ids(rows), (std::vector<int64_t>{2}));

    err = "untouched";
    EXPECT_FALSE(db->Delete<TestStruct>(std::string("where exec failed"), &err));
    EXPECT_NE(err, "untouched");
    EXPECT_TRUE(failed());
}

TEST_P(Records, EveryKindComesBackAsWritten) {
    struct Case {
        const char* what;
        std::string name;
        double weight;
        int64_t dt;
        int32_t birth;
    };
    const int64_t stamp = kelplib::DateTimeStringToEpochNano("2021-12-28T20:55:19.273241000+08:00");
    std::string control;
    for (int c = 1; c < 32; ++c) control += static_cast<char>(c);
    const std::vector<Case> cases = {
        {"special", "S contains 中文, \t, \n, \\, #, %, %%, ', \", and @.", 33.3, stamp, 20220731},
        {"sql in text", "'); DROP TABLE \"TestStruct\"; --", 0.1, stamp - stamp % 1000000000, 19800101},
        {"backslashes and quotes", "\\'\\\\''\"\"E'x'", -0.0, 0, 20010101},
        {"control characters", control, 1e300, -1000, 19691231},
        {"4000 characters", std::string(4000, 'a'), 43.3, 1, 20000229},
        {"unicode", "\xF0\x9F\x98\x80 emoji, 日本語, ümlaut", 1.23456789, stamp + 1000, 99991231},
        {"tiny double", "", 0.0000001, -1, 10101},
        {"0.1 + 0.2", "sum", 0.1 + 0.2, 0, 20200101},
        {"16 digits", "sixteen", 1234567890.123456, 0, 20200101},
        {"17 digits", "seventeen", 0.12345678901234568, 0, 20200101},
        {"a third", "third", 1.0 / 3.0, 0, 20200101},
        {"largest double", "max", std::numeric_limits<double>::max(), 0, 20200101},
        {"most negative double", "lowest", std::numeric_limits<double>::lowest(), 0, 20200101},
        {"smallest normal double", "min", std::numeric_limits<double>::min(), 0, 20200101},
        {"negative smallest normal double", "-min", -std::numeric_limits<double>::min(), 0, 20200101},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        db->Delete<TestStruct>(std::string("1 = 1"), nullptr);
        TestStruct t;
        t.name = c.name;
        t.weight = c.weight;
        t.dt = c.dt;
        t.birth = c.birth;
        t.adult = false;
        t.sex = Sex::Female;
        t.records = {{1, c.name}, {-2, "b"}};
        t.any_data = {1, 2.1, c.name, true, int64_t{1} << 40, std::string("x"), c.weight};
        ASSERT_TRUE(db->Insert(t, &err)) << err;
        const auto rows = db->Select<TestStruct>(&err);
        ASSERT_EQ(rows.size(), 1u);
        const TestStruct& r = rows[0];
        EXPECT_EQ(r.name, c.name);
        EXPECT_EQ(r.weight, c.weight);
        // Both SQL parsers read the literal -0.000000 as zero without a sign.
        if (c.weight == 0.0) {
            EXPECT_FALSE(std::signbit(r.weight));
        }
        EXPECT_EQ(r.dt, KeepsNanoseconds() ? c.dt : c.dt - ((c.dt % 1000) + 1000) % 1000);
        EXPECT_EQ(r.birth, c.birth);
        EXPECT_FALSE(r.adult);
        EXPECT_EQ(r.sex, Sex::Female);
        ASSERT_EQ(r.records.size(), 2u);
        EXPECT_EQ(r.records[0].s, c.name);
        EXPECT_EQ(r.records[1].i, -2);
        ASSERT_EQ(r.any_data.size(), 7u);
        EXPECT_EQ(std::any_cast<int>(r.any_data[0]), 1);
        EXPECT_EQ(std::any_cast<double>(r.any_data[1]), 2.1);
        EXPECT_EQ(std::any_cast<std::string>(r.any_data[2]), c.name);
        EXPECT_EQ(std::any_cast<bool>(r.any_data[3]), true);
        EXPECT_EQ(std::any_cast<int64_t>(r.any_data[4]), int64_t{1} << 40);
        EXPECT_EQ(std::any_cast<double>(r.any_data[6]), c.weight);
    }
}

TEST_P(Records, NanSurvivesAndInfinityIsRejected) {
    TestStruct t = Named("zhang");
    t.weight = std::numeric_limits<double>::quiet_NaN();
    ASSERT_TRUE(db->Insert(t, &err)) << err;
    const auto rows = db->Select<TestStruct>("name = 'zhang'", &err);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_TRUE(std::isnan(rows[0].weight));
    TestStruct inf = Named("inf");
    inf.weight = std::numeric_limits<double>::infinity();
    EXPECT_FALSE(db->Insert(inf, &err));
}

// A NaN in a list of loosely typed values reads back as a NaN double where the back end stores
// it; an infinite double reads back where it is stored and is refused by PostgreSQL's server.
TEST_P(Records, SpecialDoublesInAListReadBackOrFail) {
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    TestStruct t = Named("special");
    t.any_data = {1, std::string("-"), inf, -inf};
    if (StoresNanInLists()) t.any_data.insert(t.any_data.begin() + 1, {nan, -nan});
    const bool stores = db->Insert(t, &err);
    if (IsPg()) {
        EXPECT_FALSE(stores);
        EXPECT_NE(err.find("Infinity"), std::string::npos) << err;
        return;
    }
    ASSERT_TRUE(stores) << err;
    const auto rows = db->Select<TestStruct>(&err);
    ASSERT_EQ(rows.size(), 1u) << err;
    const auto& back = rows[0].any_data;
    ASSERT_EQ(back.size(), 6u);
    EXPECT_EQ(std::any_cast<int>(back[0]), 1);
    ASSERT_EQ(back[1].type(), typeid(double));
    EXPECT_TRUE(std::isnan(std::any_cast<double>(back[1])));
    ASSERT_EQ(back[2].type(), typeid(double));
    EXPECT_TRUE(std::isnan(std::any_cast<double>(back[2])));
    ASSERT_EQ(back[3].type(), typeid(std::string));
    EXPECT_EQ(std::any_cast<std::string>(back[3]), "-");
    EXPECT_EQ(std::any_cast<double>(back[4]), inf);
    EXPECT_EQ(std::any_cast<double>(back[5]), -inf);
}

TEST_P(Records, NullColumnsReadByTheBackendsRules) {
    ASSERT_TRUE(Exec("INSERT INTO " + Quoted("TestStruct") + " (" + Quoted("name") + ") VALUES (NULL)", &err)) << err;
    LogCapture capture;
    const auto rows = db->Select<TestStruct>(&err);
    ASSERT_EQ(rows.size(), 1u);
    const TestStruct& r = rows[0];
    EXPECT_EQ(r.id, 1);
    EXPECT_EQ(r.name, "");
    EXPECT_EQ(r.sex, Sex::Male);  // no name matches: the default stays
    EXPECT_TRUE(r.records.empty());
    if (NullReadsAsEmptyText()) {
        EXPECT_EQ(r.age, 0);
        EXPECT_FALSE(r.adult);
        EXPECT_EQ(r.weight, 0.0);
        EXPECT_EQ(r.birth, 0);
        EXPECT_EQ(r.dt, 0);
    } else {
        EXPECT_EQ(r.age, 20);
        EXPECT_TRUE(r.adult);
        EXPECT_EQ(r.weight, 123.45);
        EXPECT_EQ(r.birth, 19800101);
    }
    const auto logged = LogLinesOf(capture, "select result");
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_NE(logged[0].find("\"columns_value\":\"(1, , , , , , , , , )\""), std::string::npos) << logged[0];
}

// REALs that another program stored in integer, boolean and date columns read as the C library
// reads SQLite's own text of them (a time stamp as the REAL's whole part), and the select record
// shows that text, with more digits only where SQLite's 15 do not give the double back.
TEST_P(Records, RealsInIntegerColumnsReadAsTheBackEndSpellsThem) {
    if (!KeepsRealsInIntegerColumns()) GTEST_SKIP() << "the back end converts REALs to the column's type";
    struct Case {
        const char* stored;
        const char* text;  // as handed to the readers and logged
        int64_t whole;     // what an integer member reads
    };
    const Case cases[] = {
        {"0.0001", "0.0001", 0},        {"100000.5", "100000.5", 100000}, {"1e-05", "1.0e-05", 1},
        {"1e20", "1.0e+20", 1},         {"-0.75", "-0.75", 0},            {"2.5", "2.5", 2},
        {"0.7999999999999999", "0.7999999999999999", 0},
        {"0.30000000000000004", "0.30000000000000004", 0},
        {"-1.0383599618960616e+266", "-1.0383599618960616e+266", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        ASSERT_TRUE(Exec("DELETE FROM [TestStruct];", &err)) << err;
        ASSERT_TRUE(Exec(std::string("INSERT INTO [TestStruct] ([id], [name], [age], [adult], [weight], [dt], [birth]) "
                                     "VALUES (1, 'r', ") + c.stored + ", " + c.stored + ", " + c.stored + ", " +
                             c.stored + ", " + c.stored + ");",
                         &err))
            << err;
        // A number beyond the date and time members' range means no date they can hold: the
        // select fails at the first such column, and the others read once those are cleared.
        const bool beyond_dates = std::fabs(std::strtod(c.stored, nullptr)) >= 0x1p31;
        std::string t = c.text, date_text = t;
        if (beyond_dates) {
            EXPECT_TRUE(db->Select<TestStruct>(&err).empty());
            EXPECT_EQ(err, "column \"dt\": the time stamp \"" + t + "\" is beyond what the member holds");
            ASSERT_TRUE(Exec("UPDATE [TestStruct] SET [dt] = NULL, [birth] = NULL;", &err)) << err;
            date_text.clear();
        }
        LogCapture capture;
        const auto rows = db->Select<TestStruct>(&err);
        ASSERT_EQ(rows.size(), 1u) << err;
        EXPECT_EQ(rows[0].age, static_cast<int32_t>(c.whole));
        EXPECT_EQ(rows[0].adult, c.whole != 0);
        if (!beyond_dates) {
            // A time stamp takes the REAL's whole part, also where SQLite's text has an exponent.
            EXPECT_EQ(rows[0].dt, static_cast<int64_t>(std::trunc(std::strtod(c.stored, nullptr))));
            EXPECT_EQ(rows[0].birth, static_cast<int32_t>(c.whole));
        }
        EXPECT_EQ(rows[0].weight, std::strtod(c.stored, nullptr));
        const auto logged = LogLinesOf(capture, "select result");
        ASSERT_EQ(logged.size(), 1u);
        EXPECT_NE(logged[0].find("\"columns_value\":\"(1, r, " + t + ", " + t + ", " + t + ", , , , " + date_text +
                                 ", " + date_text + ")\""),
                  std::string::npos)
            << logged[0];
    }
}

// Integers are read straight from the statement and texts with the length SQLite gives: each
// member ends up as the C library would read the column's text (atoi's low 32 bits for the
// narrow kinds, a text up to its first NUL byte), and the select record shows those texts. A
// text that is no date or time SQLite reads ends the select at its row.
TEST_P(Records, ColumnsOfAnyTypeReadAsTheirTextsWouldRead) {
    if (!StoresAnyTypeInAnyColumn()) GTEST_SKIP() << "the back end keeps each column to its own type";
    ASSERT_TRUE(Exec("INSERT INTO [TestStruct] ([id], [name], [age], [adult], [weight], [sex], [dt], [birth]) VALUES "
                     "(7, CAST(X'61006263' AS TEXT), 4294967297, 4294967296, 12, CAST(X'46656D616C6500' AS TEXT), "
                     "-9223372036854775808, 4315190027), "
                     "(8, 'b', '42', '7', '2.5', 'Female', '12 days', '20220731');",
                     &err))
        << err;
    // A number beyond 32 bits in a date column is no date the member holds (its low 32 bits
    // would read as 20222731): the select fails at that row.
    EXPECT_TRUE(db->Select<TestStruct>(&err).empty());
    EXPECT_EQ(err, "column \"birth\": the date \"4315190027\" is beyond what the member holds");
    ASSERT_TRUE(Exec("UPDATE [TestStruct] SET [birth] = 20220731 WHERE [id] = 7;", &err)) << err;
    // "12 days" is no time SQLite reads: the row before it is kept.
    EXPECT_EQ(Ids(db->Select<TestStruct>(&err)), std::vector<int64_t>{7});
    EXPECT_EQ(err, "column \"dt\": the time stamp \"12 days\" is not in SQLite's date and time formats");
    ASSERT_TRUE(Exec("UPDATE [TestStruct] SET [dt] = '2022-07-31 12:34:56.123456' WHERE [id] = 8;", &err)) << err;
    LogCapture capture;
    const auto rows = db->Select<TestStruct>(&err);
    ASSERT_EQ(rows.size(), 2u) << err;
    EXPECT_EQ(rows[0].id, 7);
    EXPECT_EQ(rows[0].name, std::string("a"));
    EXPECT_EQ(rows[0].age, 1);
    EXPECT_FALSE(rows[0].adult);  // 4294967296 keeps no low bit
    EXPECT_EQ(rows[0].weight, 12.0);
    EXPECT_EQ(rows[0].sex, Sex::Female);
    EXPECT_EQ(rows[0].dt, std::numeric_limits<int64_t>::min());
    EXPECT_EQ(rows[0].birth, 20220731);
    EXPECT_EQ(rows[1].name, "b");
    EXPECT_EQ(rows[1].age, 42);
    EXPECT_TRUE(rows[1].adult);
    EXPECT_EQ(rows[1].weight, 2.5);
    EXPECT_EQ(rows[1].dt, kelplib::DateTimeStringToEpochNano("2022-07-31T12:34:56.123456+08:00"));
    EXPECT_EQ(rows[1].birth, 20220731);
    const auto logged = LogLinesOf(capture, "select result");
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_NE(logged[0].find("\"columns_value\":\"(7, a, 4294967297, 4294967296, 12.0, Female, , , "
                             "-9223372036854775808, 20220731); (8, b, 42, 7, 2.5, Female, , , "
                             "2022-07-31 12:34:56.123456, 20220731)\""),
              std::string::npos)
        << logged[0];
}

// Lists that another program stored with numbers far outside the range of doubles read back
// without a crash, each number as strtod reads it.
TEST_P(Records, StoredListsWithNumbersOfAnySizeReadBack) {
    const std::string tiny = "0." + std::string(348, '0') + "1";
    const std::string huge = "1" + std::string(400, '0');
    const std::vector<std::string> numbers = {tiny,    "1e-400", "-1e-400", "1e-325", "10e308", "-10e308",
                                              "1e400", huge,     "-" + huge, "1.7976931348623157e308",
                                              "0.30000000000000004"};
    for (const auto& number : numbers) {
        SCOPED_TRACE(number.substr(0, 40));
        ASSERT_TRUE(Exec("DELETE FROM " + Quoted("TestStruct") + ";", &err)) << err;
        ASSERT_TRUE(Exec("INSERT INTO " + Quoted("TestStruct") + " (" + Quoted("name") + ", " + Quoted("any_data") + ", " +
                             Quoted("records") + ") VALUES ('n', '[1, " + number + ", \"x\"]', '[{\"i\": 2, \"s\": \"" +
                             number + "\"}, {\"i\": " + number + ", \"s\": \"t\"}]');",
                         &err))
            << err;
        const auto rows = db->Select<TestStruct>(&err);
        ASSERT_EQ(rows.size(), 1u) << err;
        const auto& list = rows[0].any_data;
        ASSERT_EQ(list.size(), 3u);
        EXPECT_EQ(std::any_cast<int>(list[0]), 1);
        const double* read = std::any_cast<double>(&list[1]);
        ASSERT_NE(read, nullptr);
        const double expected = std::strtod(number.c_str(), nullptr);
        EXPECT_EQ(*read, expected);
        EXPECT_EQ(std::signbit(*read), std::signbit(expected));
        EXPECT_EQ(std::any_cast<std::string>(list[2]), "x");
        ASSERT_EQ(rows[0].records.size(), 2u);
        EXPECT_EQ(rows[0].records[0].i, 2);
        EXPECT_EQ(rows[0].records[0].s, number);
        EXPECT_EQ(rows[0].records[1].i, 0);  // not a whole number in range: the default stays
        EXPECT_EQ(rows[0].records[1].s, "t");
    }
}

TEST_P(Records, ValuesWithoutLiteralFormFailBeforeAnythingIsSent) {
    struct Case {
        const char* what;
        TestStruct record;
        std::string message;
    };
    TestStruct unnamed = Named("x");
    unnamed.sex = static_cast<Sex>(7);
    std::vector<Case> cases = {{"enumeration without name", unnamed, "column \"sex\": enumeration value 7 has no name"}};
    cases.push_back({"text with a NUL byte", Named(std::string("ab\0cd", 5)), "column \"name\": text contains a NUL byte"});
    TestStruct nul_element = Named("x");
    nul_element.any_data = {1, std::string("x\0y", 3)};
    cases.push_back({"NUL in a list element", nul_element, "column \"any_data\": text contains a NUL byte"});
    TestStruct nul_member = Named("x");
    nul_member.records = {{1, "fine"}, {2, std::string("\0", 1)}};
    cases.push_back({"NUL in a list's element record", nul_member, "column \"records\": text contains a NUL byte"});
    if (!StoresNanInLists()) {
        TestStruct nan_element = Named("x");
        nan_element.any_data = {1, std::numeric_limits<double>::quiet_NaN()};
        cases.push_back({"NaN in a list", nan_element, "column \"any_data\": a NaN in a list has no jsonb form"});
        // The NaN is what such a list reports, also after a text with a NUL byte.
        TestStruct nan_after_nul = Named("x");
        nan_after_nul.any_data = {std::string("x\0y", 3), 2, std::numeric_limits<double>::quiet_NaN()};
        cases.push_back({"NaN after a NUL in a list", nan_after_nul, "column \"any_data\": a NaN in a list has no jsonb form"});
    }
    if (ChecksTextEncoding()) cases.push_back({"text libpq cannot escape", Named("bad \xff"), "column \"name\": invalid multibyte character"});
    MakeVictim();
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(db->BeginTransaction(nullptr));
        TestStruct ok = Named("kept only if committed");
        ASSERT_TRUE(db->Insert(ok, &err));
        LogCapture capture;
        std::vector<TestStruct> batch = {c.record};
        for (int op = 0; op < 3; ++op) {
            err.clear();
            const bool r = op == 0 ? db->Insert(c.record, &err)
                           : op == 1 ? db->BatchInsert(batch, &err)
                                     : db->Update(c.record, &err);
            EXPECT_FALSE(r) << op;
            EXPECT_EQ(err, c.message);
        }
        EXPECT_EQ(c.record.id, -1);
        EXPECT_EQ(capture.Text(), "");  // nothing sent, nothing logged
        EXPECT_TRUE(failed());
        EXPECT_FALSE(db->EndTransaction(nullptr));  // the block rolls back
        EXPECT_TRUE(db->Select<TestStruct>(&err).empty());
        ExpectVictimAsMade();
    }
}

// Index names, index columns and order columns that try to end their quoting and run SQL of
// their own: a quoted name stays one name, a bare one that is not a plain identifier is refused
// before anything is sent, and neither table changes.
TEST_P(Records, HostileNamesCannotEndTheirQuoting) {
    enum Outcome {
        kRefused,     // fails before anything is sent
        kSentFails,   // sent as one name, which the database rejects
        kSentWorks,   // sent as one name, which the database takes
        kSentAnyway,  // sent as one name; SQLite takes an unknown double-quoted name as a text
    };
    struct Case {
        const char* what;
        std::string name;
        Outcome pg, sqlite;
    };
    const std::string index = "index name", column = "index column", order = "order column";
    const std::vector<std::pair<std::string, std::vector<Case>>> tables = {
        {index,
         {{"quote, then a drop", "ix\" ON \"TestStruct\" (\"name\"); DROP TABLE victim; --", kSentWorks, kRefused},
          {"bare, then a drop", "ix ON \"TestStruct\" (\"name\"); DROP TABLE victim; --", kSentWorks, kRefused},
          {"bracket", "ix] ON [TestStruct] ([name]); DROP TABLE victim; --", kSentWorks, kRefused},
          {"leading digit", "1ix", kSentWorks, kRefused},
          {"blank", "ix victim", kSentWorks, kRefused},
          {"empty", "", kSentFails, kRefused},
          {"plain", "ix_Plain_9", kSentWorks, kSentWorks}}},
        {column,
         {{"quote, then a drop", "name\"); DROP TABLE victim; --", kSentFails, kSentAnyway},
          {"doubled quote", "name\"\"); DROP TABLE victim; --", kSentFails, kSentAnyway},
          {"plain", "age", kSentWorks, kSentWorks}}},
        {order,
         {{"bracket, then a delete", "id]; DELETE FROM victim; --", kRefused, kSentFails},
          {"bare, then a delete", "id; DELETE FROM victim; --", kRefused, kSentFails},
          {"quote, then a delete", "age\" DESC; DELETE FROM victim; --", kRefused, kSentFails},
          {"position", "1", kRefused, kSentFails},
          {"plain", "age", kSentWorks, kSentWorks}}},
    };
    MakeVictim();
    for (const int32_t age : {30, 10, 20}) {
        TestStruct t = Named("t", age);
        ASSERT_TRUE(db->Insert(t, &err)) << err;
    }
    int made = 0;
    for (const auto& [kind, cases] : tables) {
        for (const auto& c : cases) {
            SCOPED_TRACE(kind + ", " + c.what);
            const Outcome outcome = IsPg() ? c.pg : c.sqlite;
            LogCapture capture;
            err = "untouched";
            failed() = false;
            bool ok;
            if (kind == index) {
                ok = db->CreateIndex<TestStruct>(c.name, {"name"}, &err);
            } else if (kind == column) {
                ok = db->CreateIndex<TestStruct>("ix_column_" + std::to_string(++made), {c.name}, &err);
            } else {
                const auto rows = db->SliceSelect<TestStruct>("", &err, 0, DBAccess::kNoEnd, c.name);
                ok = !rows.empty();
                if (ok) {
                    EXPECT_EQ(Ids(rows), (std::vector<int64_t>{2, 3, 1}));  // by age
                }
            }
            switch (outcome) {
                case kRefused:
                    EXPECT_FALSE(ok);
                    EXPECT_EQ(err, (kind == order ? order : index) + " \"" + c.name + "\": not a plain identifier");
                    EXPECT_TRUE(failed());
                    EXPECT_EQ(capture.Text(), "");
                    break;
                case kSentFails:
                    EXPECT_FALSE(ok);
                    EXPECT_NE(err, "untouched");
                    EXPECT_TRUE(failed());
                    EXPECT_NE(capture.Text(), "");
                    break;
                case kSentWorks:
                    EXPECT_TRUE(ok) << err;
                    EXPECT_EQ(err, "untouched");
                    EXPECT_FALSE(failed());
                    break;
                case kSentAnyway:
                    EXPECT_NE(capture.Text(), "");
                    break;
            }
            ExpectVictimAsMade();
            EXPECT_EQ(Ids(db->Select<TestStruct>(&err)), (std::vector<int64_t>{1, 2, 3}));
        }
    }
}

TEST_P(Records, EnumerationNamesMatchExactly) {
    const std::vector<std::pair<std::string, Sex>> texts = {
        {"Female", Sex::Female}, {"female", Sex::Male}, {"FEMALE", Sex::Male},
        {"Female ", Sex::Male},  {"Fem", Sex::Male},    {"Male", Sex::Male},
    };
    for (const auto& [text, sex] : texts) {
        ASSERT_TRUE(Exec("INSERT INTO " + Quoted("TestStruct") + " (" + Quoted("sex") + ") VALUES ('" + text + "')", &err))
            << err;
    }
    const auto rows = db->Select<TestStruct>(&err);
    ASSERT_EQ(rows.size(), texts.size()) << err;
    for (size_t k = 0; k < texts.size(); ++k) EXPECT_EQ(rows[k].sex, texts[k].second) << texts[k].first;
}

TEST_P(Records, WideIntegersKeepTheirLowBitsInNarrowMembers) {
    ASSERT_TRUE(Exec("INSERT INTO " + Quoted("TestStruct") + " (" + Quoted("age") + ") VALUES (4294967297)"));
    const auto rows = db->Select<TestStruct>(&err);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].age, 1);
}

TEST_P(Records, ShortRowsLeaveTheMissingMembersAtTheirDefaults) {
    if (SelectsColumnsByName()) GTEST_SKIP() << "the select names every column it reads";
    db->DropTable<TestStruct>(nullptr);
    ASSERT_TRUE(Exec("CREATE TABLE [TestStruct] ([id] INTEGER PRIMARY KEY, [name] TEXT);"));
    ASSERT_TRUE(Exec("INSERT INTO [TestStruct] VALUES (5, 'short');"));
    const auto rows = db->Select<TestStruct>(&err);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].id, 5);
    EXPECT_EQ(rows[0].name, "short");
    EXPECT_EQ(rows[0].age, 20);
    EXPECT_EQ(rows[0].birth, 19800101);
}

TEST_P(Records, SelectResultRecordShowsNamesAndRawTexts) {
    for (const char* name : {"a", "b"}) {
        TestStruct t = Named(name, 7);
        t.records = {{1, "r"}};
        ASSERT_TRUE(db->Insert(t, &err));
    }
    LogCapture capture;
    db->Select<TestStruct>(&err);
    db->Select<TestStruct>("name = 'none'", &err);
    const auto logged = LogLinesOf(capture, "select result");
    ASSERT_EQ(logged.size(), 2u);
    const std::string head = "{\"c2\":\"" + LogTag() + "\",";
    const std::string level = SelectResultLevel();
    const std::string row_tail = IsPg() ? "[{\\\"i\\\": 1, \\\"s\\\": \\\"r\\\"}], [], 1970-01-01 08:00:00, 1980-01-01)"
                                        : "[{\\\"i\\\":1,\\\"s\\\":\\\"r\\\"}], [], 0, 19800101)";
    const std::string adult = IsPg() ? "t" : "1";
    const std::string weight = "123.45";
    EXPECT_EQ(logged[0], head + "\"columns_value\":\"(1, a, 7, " + adult + ", " + weight + ", Male, " + row_tail +
                             "; (2, b, 7, " + adult + ", " + weight + ", Male, " + row_tail +
                             "\",\"columns_name\":\"id, name, age, adult, weight, sex, records, any_data, dt, "
                             "birth\",\"table_name\":\"TestStruct\",\"level\":\"" + level +
                             "\",\"msg\":\"select result\"}");
    EXPECT_EQ(logged[1], head + "\"columns_value\":\"\",\"columns_name\":\"\",\"table_name\":\"TestStruct\",\"level\":\"" +
                             level + "\",\"msg\":\"select result\"}");
}

TEST_P(Records, InvalidConditionGivesNoRowsAndAnError) {
    TestStruct t = Named("a");
    ASSERT_TRUE(db->Insert(t, &err));
    LogCapture capture;
    err = "untouched";
    EXPECT_TRUE(db->Select<TestStruct>("no such column = 1", &err).empty());
    EXPECT_NE(err, "untouched");
    EXPECT_TRUE(failed());
    EXPECT_EQ(LogLinesOf(capture, "select result").size(), LogsFailedSelect() ? 1u : 0u);
}

TEST_P(Records, ReservedNamesWork) {
    ASSERT_TRUE(db->CreateTable<ReservedStruct>(&err)) << err;
    ReservedStruct r;
    r.SELECT = "AS Both case COLUMN Create";
    r.HAVING = {{1, "DISTINCT"}, {2, "Except"}};
    ASSERT_TRUE(db->Insert(r, &err)) << err;
    EXPECT_EQ(r.id, 1);
    r.WHERE = 11;
    ASSERT_TRUE(db->Update(r, &err)) << err;
    ASSERT_TRUE(db->BatchInsert(std::vector<ReservedStruct>{r, r}, &err)) << err;
    const auto rows = db->SliceSelect<ReservedStruct>("", &err, -2, DBAccess::kNoEnd);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].id, 2);
    EXPECT_EQ(rows[1].SELECT, r.SELECT);
    EXPECT_EQ(rows[1].WHERE, 11);
    ASSERT_EQ(rows[1].HAVING.size(), 2u);
    EXPECT_EQ(rows[1].HAVING[1].s, "Except");
    EXPECT_TRUE(db->Delete(rows[0], &err));
}

class Slices : public Records {
protected:
    void SetUp() override {
        Records::SetUp();
        if (HasFatalFailure()) return;
        for (int i = 0; i < 10; ++i) {
            TestStruct t = Named(i % 2 ? "wang" : "zhang", i);
            ASSERT_TRUE(db->Insert(t, &err)) << err;
        }
    }
};
INSTANTIATE_BACKENDS(Slices);

TEST_P(Slices, SliceTable) {
    const int64_t kNoEnd = DBAccess::kNoEnd;
    struct Case {
        int64_t start, end;
        std::string order;
        std::vector<int64_t> ids;
    };
    const Case cases[] = {
        {5, kNoEnd, "", {5, 7, 9}},  {5, 7, "", {5}},         {5, 50, "", {5, 7, 9}},
        {5, 4, "", {}},              {0, 5, "", {1, 3}},      {-2, kNoEnd, "", {7, 9}},
        {-1, kNoEnd, "age", {9}},    {-4, -2, "", {3, 5}},    {0, -2, "", {1, 3, 5}},
        {-2, 0, "", {}},             {0, 0, "", {}},          {-3, kNoEnd, "age", {5, 7, 9}},
    };
    const std::string where = "name = 'zhang'";
    EXPECT_EQ(Ids(db->Select<TestStruct>(where, &err)), (std::vector<int64_t>{1, 3, 5, 7, 9}));
    for (const auto& c : cases) {
        err = "untouched";
        const auto rows = db->SliceSelect<TestStruct>(where, &err, c.start, c.end, c.order);
        EXPECT_EQ(Ids(rows), c.ids) << c.start << ", " << c.end << " by " << c.order;
        EXPECT_EQ(err, "untouched") << c.start << ", " << c.end;
    }
    // A row count beyond what the database takes is sent as it is and refused there.
    err = "untouched";
    EXPECT_TRUE(db->SliceSelect<TestStruct>(where, &err, std::numeric_limits<int64_t>::min(), kNoEnd).empty());
    EXPECT_NE(err, "untouched");
    // Picked by age from the end, returned by id.
    const auto by_age = db->SliceSelect<TestStruct>("", nullptr, -3, kNoEnd, "age");
    EXPECT_EQ(Ids(by_age), (std::vector<int64_t>{8, 9, 10}));
}

// Ages that neither rise nor fall with the id: a descending slice picks by age and comes back by
// id, not in the database's order, not reversed and not by age; an ascending one keeps the order
// of its column.
TEST_P(Records, SlicesByAnotherColumnComeBackInTheirOwnOrder) {
    for (const int32_t age : {50, 60, 10, 40, 20, 30}) {
        TestStruct t = Named("n", age);
        ASSERT_TRUE(db->Insert(t, &err)) << err;
    }
    const int64_t kNoEnd = DBAccess::kNoEnd;
    struct Case {
        int64_t start, end;
        std::vector<int64_t> ids;
    };
    const Case cases[] = {
        {-3, kNoEnd, {1, 2, 4}},           // ages 60, 50, 40
        {-4, -2, {4, 6}},                  // ages 40, 30
        {0, -2, {3, 4, 5, 6}},             // all but ages 60, 50
        {0, kNoEnd, {3, 5, 6, 4, 1, 2}},   // ascending by age
        {2, 5, {3, 4, 2}},                 // ids 2 to 4, ascending by age
    };
    for (const auto& c : cases) {
        const auto rows = db->SliceSelect<TestStruct>("name = 'n'", &err, c.start, c.end, "age");
        EXPECT_EQ(Ids(rows), c.ids) << c.start << ", " << c.end;
    }
}

TEST_P(Slices, OppositeSignsWithABoundedEndThrowBeforeAnythingRuns) {
    const std::pair<int64_t, int64_t> rejected[] = {{2, -2}, {-2, 5}, {1, -1}};
    for (const auto& [start, end] : rejected) {
        LogCapture capture;
        err = "untouched";
        failed() = false;
        for (int repeat = 0; repeat < 2; ++repeat) {
            try {
                db->SliceSelect<TestStruct>("name = 'zhang'", &err, start, end);
                ADD_FAILURE() << "no exception for " << start << ", " << end;
            } catch (const std::invalid_argument& e) {
                EXPECT_EQ(std::string(e.what()), "暂不支持的筛选方式.");
            }
        }
        EXPECT_EQ(capture.Text(), "");
        EXPECT_EQ(err, "untouched");
        EXPECT_FALSE(failed());
    }
}

}  // namespace
