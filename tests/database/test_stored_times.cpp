// Dates and time stamps that another program stored, by hand through SQL, and texts that a
// statement's own DateStyle gives: each reads as the day or the instant it names, or fails the
// select naming the column and the text; none reads as another value with success.
#include <libpq-fe.h>
#include <sqlite3.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "database/db_access.h"
#include "dated_row.h"
#include "kelplib/time.h"
#include "test_postgres.h"
#include "test_support.h"

namespace {

constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

// The instant an ISO 8601 text with its offset names ("2021-12-28T20:55:19.123+08:00").
int64_t At(const char* iso) {
    const int64_t instant = kelplib::DateTimeStringToEpochNano(iso);
    EXPECT_NE(instant, 0) << iso;
    return instant;
}

struct Case {
    std::string day;  // SQL values as stored
    std::string at;
    std::string failure;  // empty: reads
    int32_t read_day = 0;
    int64_t read_at = 0;
};

std::string Failure(const char* column, const char* kind, const char* text, const char* reason) {
    return std::string("column \"") + column + "\": the " + kind + " \"" + text + "\" " + reason;
}
constexpr char kBeyond[] = "is beyond what the member holds";

// The select of the one stored row gives the case's day and instant, or fails with its message
// and sets the back end's flag.
void ExpectRead(DBAccess& db, const Case& c, const std::string& failure) {
    bool& failed = db.pg ? db.pg->failed : db.sqlite->failed;
    failed = false;
    std::string err;
    const auto rows = db.Select<StyledRow>(&err);
    if (!failure.empty()) {
        EXPECT_TRUE(rows.empty());
        EXPECT_EQ(err, failure);
        EXPECT_TRUE(failed);
        return;
    }
    ASSERT_EQ(rows.size(), 1u) << err;
    EXPECT_EQ(rows[0].day, c.read_day);
    EXPECT_EQ(rows[0].at, c.read_at);
}
constexpr char kNoTime[] = "names no time of the calendar";
constexpr char kNotSqlite[] = "is not in SQLite's date and time formats";

// SQLite's own spellings read as the day or instant they name (at UTC+8 without an offset);
// those that name no day or no instant the member holds fail; a REAL of exactly -2^63 is the
// smallest count; other texts fail.
TEST(SqliteStoredTimes, OwnSpellingsReadAsWhatTheyName) {
    quillet::SetOutput(nullptr);
    test_support::TempDir dir;
    quillet::Logger logger;
    std::string err;
    auto db = DBAccess::CreateSQLite(dir.File("times.db3"), logger, &err);
    ASSERT_NE(db, nullptr) << err;
    ASSERT_TRUE(db->CreateTable<StyledRow>(&err)) << err;
    const Case cases[] = {
        // Time stamps.
        {"20220731", "'2021-12-28 20:55:19'", "", 20220731, At("2021-12-28T20:55:19+08:00")},
        {"20220731", "datetime(1640695519, 'unixepoch')", "", 20220731, At("2021-12-28T12:45:19+08:00")},
        {"20220731", "strftime('%Y-%m-%d %H:%M:%f', 1640695519.25, 'unixepoch')", "", 20220731,
         At("2021-12-28T12:45:19.250+08:00")},
        {"20220731", "'2021-12-28T20:55:19.123+08:00'", "", 20220731, At("2021-12-28T20:55:19.123+08:00")},
        {"20220731", "'2021-12-28T12:55:19.123456789Z'", "", 20220731, At("2021-12-28T12:55:19.123456789Z")},
        {"20220731", "'2021-12-28 20:55:19+05:45'", "", 20220731, At("2021-12-28T20:55:19+05:45")},
        {"20220731", "'2021-12-28 20:55:19.5-03:00'", "", 20220731, At("2021-12-28T20:55:19.5-03:00")},
        {"20220731", "'2021-12-28 20:55'", "", 20220731, At("2021-12-28T20:55:00+08:00")},
        {"20220731", "'2021-12-28'", "", 20220731, At("2021-12-28T00:00:00+08:00")},
        {"20220731", "'1677-09-21 08:12:43.145224192'", "", 20220731, kMin},
        {"20220731", "'2262-04-12T07:47:16.854775807+08:00'", "", 20220731, kMax},
        {"20220731", "'2021-02-29 12:00:00'", Failure("at", "time stamp", "2021-02-29 12:00:00", kNoTime)},
        {"20220731", "'2021-12-28 24:00:00'", "", 20220731, At("2021-12-29T00:00:00+08:00")},
        {"20220731", "'2021-12-28 20:55:19+24:00'", Failure("at", "time stamp", "2021-12-28 20:55:19+24:00", kNoTime)},
        {"20220731", "'1677-09-21 08:12:43.145224191'", Failure("at", "time stamp", "1677-09-21 08:12:43.145224191", kBeyond)},
        {"20220731", "'2262-04-12 07:47:16.854775808'", Failure("at", "time stamp", "2262-04-12 07:47:16.854775808", kBeyond)},
        {"20220731", "'1600-01-01 00:00:00'", Failure("at", "time stamp", "1600-01-01 00:00:00", kBeyond)},
        {"20220731", "'2021-12-28 20:55:19.1234567891'", "", 20220731, At("2021-12-28T20:55:19.123456789+08:00")},
        // REALs: exactly -2^63 (SQLite keeps it a REAL in an INTEGER column), and one whose text
        // has an exponent.
        {"20220731", "-9223372036854775808.0", "", 20220731, kMin},
        {"20220731", "1000000000000000.5", "", 20220731, 1000000000000000},
        // Other texts.
        {"20220731", "'2021-12-28 8:55:19'", Failure("at", "time stamp", "2021-12-28 8:55:19", kNotSqlite)},
        {"20220731", "'12 days'", Failure("at", "time stamp", "12 days", kNotSqlite)},
        // Dates.
        {"'2021-01-01'", "5", "", 20210101, 5},
        {"date(1640695519, 'unixepoch')", "5", "", 20211228, 5},
        {"'2021-12-28 20:55:19'", "5", "", 20211228, 5},
        {"'2021-12-28T23:30:00-08:00'", "5", "", 20211229, 5},
        {"'2021-12-28 20:00:00Z'", "5", "", 20211229, 5},
        {"'2021-02-30'", "5", Failure("day", "date", "2021-02-30", "names no day of the calendar")},
        {"'0000-01-01'", "5", Failure("day", "date", "0000-01-01", kBeyond)},
        {"-2147483649", "5", Failure("day", "date", "-2147483649", kBeyond)},
        {"-2147483648", "5", "", std::numeric_limits<int32_t>::min(), 5},
        {"2147483647", "5", "", std::numeric_limits<int32_t>::max(), 5},
        {"'31/07/2022'", "5", Failure("day", "date", "31/07/2022", kNotSqlite)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.day + " / " + c.at);
        ASSERT_TRUE(db->sqlite->Exec("DELETE FROM [PgPinsRows];", &err)) << err;
        ASSERT_TRUE(db->sqlite->Exec("INSERT INTO [PgPinsRows] VALUES (1, " + c.day + ", " + c.at + ", 'stored');", &err))
            << err;
        ExpectRead(*db, c, c.failure);
    }
    // The REAL case really is a REAL in the INTEGER column.
    ASSERT_TRUE(db->sqlite->Exec("DELETE FROM [PgPinsRows]; INSERT INTO [PgPinsRows] VALUES (1, 1, "
                                 "-9223372036854775808.0, 'real');",
                                 &err))
        << err;
    sqlite3_stmt* raw = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db->sqlite->db.get(), "SELECT typeof([at]) FROM [PgPinsRows]", -1, &raw, nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_step(raw), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(raw, 0)), "real");
    sqlite3_finalize(raw);
}

class PgStoredTimes : public testing::Test {
protected:
    void SetUp() override {
        quillet::SetOutput(nullptr);
        db = test_support::ConnectTestPostgreSQL(logger, &err);
        ASSERT_NE(db, nullptr) << err;
        db->DropTable<StyledRow>(nullptr);
    }
    void TearDown() override {
        if (db) db->DropTable<StyledRow>(nullptr);
    }

    // The column's text as the session prints it.
    std::string Printed(const char* column) {
        PgResult res;
        if (!db->pg->Query(std::string("SELECT \"") + column + "\"::text FROM \"PgPinsRows\"", &res, &err)) return err;
        return PQgetvalue(res.get(), 0, 0);
    }

    quillet::Logger logger;
    std::string err;
    std::shared_ptr<DBAccess> db;
};

// A TIMESTAMPTZ of another writer comes with the offset of the session's time zone: the same
// stored instant reads the same under every time zone, the historical offsets with seconds
// included, and a NULL reads as 0.
TEST_F(PgStoredTimes, OffsetsNameTheInstantUnderEveryTimeZone) {
    ASSERT_TRUE(db->pg->Exec("CREATE TABLE \"PgPinsRows\" (id BIGSERIAL PRIMARY KEY, \"day\" DATE, \"at\" TIMESTAMPTZ, "
                             "\"note\" TEXT)",
                             &err))
        << err;
    const Case cases[] = {
        {"'2022-07-31'", "'2022-07-31 12:34:56.123456+05:45'", "", 20220731, At("2022-07-31T12:34:56.123456+05:45")},
        {"'2022-07-31'", "'2022-07-31 12:34:56+00'", "", 20220731, At("2022-07-31T12:34:56Z")},
        {"'2022-07-31'", "'1900-01-01 00:00:00+05:41:16'", "", 20220731, At("1899-12-31T18:18:44Z")},
        {"'2022-07-31'", "'1677-09-21 08:12:43.145224+08'", "", 20220731, kMin},
        {"'2022-07-31'", "'2262-04-12 07:47:16.854775+08'", "", 20220731, kMax - 807},
        {"'2022-07-31'", "'2262-04-12 07:47:16.854776+08'", "beyond, as printed"},
        {"'2022-07-31'", "'infinity'", Failure("at", "time stamp", "infinity", kBeyond)},
        {"NULL", "NULL", "", 0, 0},
    };
    std::vector<std::string> printed[2];
    const char* zones[] = {"Asia/Kathmandu", "America/New_York"};
    for (int z = 0; z < 2; ++z) {
        ASSERT_TRUE(db->pg->Exec(std::string("SET TimeZone = '") + zones[z] + "'", &err)) << err;
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(zones[z]) + ": " + c.at);
            ASSERT_TRUE(db->pg->Exec("DELETE FROM \"PgPinsRows\"", &err)) << err;
            ASSERT_TRUE(db->pg->Exec("INSERT INTO \"PgPinsRows\" (\"day\", \"at\", \"note\") VALUES (" + c.day + ", " +
                                         c.at + ", 'stored')",
                                     &err))
                << err;
            printed[z].push_back(Printed("at"));
            ExpectRead(*db, c,
                       c.failure == "beyond, as printed"
                           ? Failure("at", "time stamp", printed[z].back().c_str(), kBeyond)
                           : c.failure);
        }
    }
    // The two zones really printed other texts for the same instants.
    EXPECT_EQ(printed[0][0], "2022-07-31 12:34:56.123456+05:45");
    EXPECT_EQ(printed[1][0], "2022-07-31 02:49:56.123456-04");
    EXPECT_EQ(printed[0][2], "1900-01-01 00:00:00+05:41:16");
    EXPECT_EQ(printed[1][3], "1677-09-20 19:16:41.145224-04:56:02");
}

// A NULL time stamp reads as 0, and an update of another member writes 0 back, not the smallest
// instant.
TEST_F(PgStoredTimes, ANullTimeStampReadsAsZero) {
    ASSERT_TRUE(db->CreateTable<StyledRow>(&err)) << err;
    ASSERT_TRUE(db->pg->Exec("INSERT INTO \"PgPinsRows\" (\"day\", \"at\", \"note\") VALUES (NULL, NULL, 'stored')", &err))
        << err;
    auto rows = db->Select<StyledRow>(&err);
    ASSERT_EQ(rows.size(), 1u) << err;
    EXPECT_EQ(rows[0].day, 0);
    EXPECT_EQ(rows[0].at, 0);
    rows[0].note = "updated";
    ASSERT_TRUE(db->Update(rows[0], &err)) << err;
    EXPECT_EQ(Printed("at"), "1970-01-01 08:00:00");
    rows = db->Select<StyledRow>(&err);
    ASSERT_EQ(rows.size(), 1u) << err;
    EXPECT_EQ(rows[0].at, 0);
}

// A condition that changes DateStyle for its own statement makes the server print the row's
// date and time in another form and report nothing: the select fails naming the column and the
// text, and the next select reads the row as written.
TEST_F(PgStoredTimes, AStatementsOwnDateStyleFailsTheSelect) {
    ASSERT_TRUE(db->CreateTable<StyledRow>(&err)) << err;
    StyledRow row;
    row.day = 20220731;
    row.at = kWrittenAt;
    row.note = "dated";
    ASSERT_TRUE(db->Insert(row, &err)) << err;
    StyledRow undated = row;
    undated.note = "undated";
    ASSERT_TRUE(db->Insert(undated, &err)) << err;
    ASSERT_TRUE(db->pg->Exec("UPDATE \"PgPinsRows\" SET \"day\" = NULL WHERE \"note\" = 'undated'", &err)) << err;
    ASSERT_TRUE(db->pg->Exec("CREATE FUNCTION pg_temp.dmy() RETURNS boolean LANGUAGE sql AS "
                             "$$ SELECT set_config('DateStyle', 'SQL, DMY', true) IS NOT NULL $$",
                             &err))
        << err;
    struct StyleCase {
        std::string where;
        const char* failure;
    };
    const char* const sql_dmy = "column \"day\": the date \"31/07/2022\" is not in the form YYYY-MM-DD";
    const StyleCase cases[] = {
        {"set_config('DateStyle','SQL, DMY',true) IS NOT NULL", sql_dmy},
        {"pg_temp.dmy()", sql_dmy},
        {"set_config('DateStyle','German',true) IS NOT NULL",
         "column \"day\": the date \"31.07.2022\" is not in the form YYYY-MM-DD"},
        {"set_config('DateStyle','Postgres, DMY',true) IS NOT NULL",
         "column \"day\": the date \"31-07-2022\" is not in the form YYYY-MM-DD"},
        {"\"note\" = 'undated' AND set_config('DateStyle','SQL, DMY',true) IS NOT NULL",
         "column \"at\": the time stamp \"31/07/2022 12:34:56.123456\" is not in the form YYYY-MM-DD HH:MM:SS"},
        {"\"note\" = 'undated' AND set_config('DateStyle','Postgres, DMY',true) IS NOT NULL",
         "column \"at\": the time stamp \"Sun 31 Jul 12:34:56.123456 2022\" is not in the form YYYY-MM-DD HH:MM:SS"},
    };
    for (const StyleCase& c : cases) {
        for (const bool slice : {false, true}) {
            SCOPED_TRACE(c.where + (slice ? " (slice)" : ""));
            db->pg->failed = false;
            err.clear();
            const auto rows = slice ? db->SliceSelect<StyledRow>(c.where, &err, 0, DBAccess::kNoEnd)
                                    : db->Select<StyledRow>(c.where, &err);
            EXPECT_TRUE(rows.empty());
            EXPECT_EQ(err, c.failure);
            EXPECT_TRUE(db->pg->failed);
            const auto after = db->Select<StyledRow>("\"note\" = 'dated'", &err);
            ASSERT_EQ(after.size(), 1u) << err;
            EXPECT_EQ(after[0].day, row.day);
            EXPECT_EQ(after[0].at, row.at);
        }
    }
}

}  // namespace
