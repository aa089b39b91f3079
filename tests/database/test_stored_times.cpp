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
#include "kelplib/civil_date.h"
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

// SQLite's reading of a text, for the check of the layer's: whether julianday() reads it, the
// date at UTC+8 and the millisecond it names, a text without a zone taken at UTC+8 (SQLite
// itself takes it as UTC).
struct SqliteReading {
    bool reads = false;
    int32_t day = 0;
    int64_t millisecond = 0;
};
SqliteReading ReadBySqlite(sqlite3* db, const std::string& text, bool zoned) {
    const std::string sql = std::string("SELECT julianday(?1) IS NOT NULL, CAST(strftime('%Y%m%d', ?1, '") +
                            (zoned ? "+8 hours" : "+0 hours") +
                            "') AS INTEGER), CAST(round((julianday(?1, '" + (zoned ? "+0 hours" : "-8 hours") +
                            "') - 2440587.5) * 86400000.0) AS INTEGER)";
    sqlite3_stmt* raw = nullptr;
    SqliteReading reading;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &raw, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << sqlite3_errmsg(db);
        return reading;
    }
    sqlite3_bind_text(raw, 1, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    if (sqlite3_step(raw) == SQLITE_ROW) {
        reading.reads = sqlite3_column_int(raw, 0) != 0;
        reading.day = sqlite3_column_int(raw, 1);
        reading.millisecond = sqlite3_column_int64(raw, 2);
    }
    sqlite3_finalize(raw);
    return reading;
}

// Texts that other programs store in the layer's date and time-stamp columns on SQLite read as
// SQLite's own date functions read them, checked against julianday() and strftime() on the same
// text in the same file: blanks, "T"s and the case of "z" as SQLite takes them, hour 24 in the
// next day, a fraction cut to the nanosecond, offsets up to 14:59. Every text that SQLite does
// not read fails, and so do those it reads that name no date the member holds, a day the month
// does not have (SQLite carries it over), "now", a time without a date.
TEST(SqliteStoredTimes, TextsReadAsSqlitesDateFunctionsReadThem) {
    quillet::SetOutput(nullptr);
    test_support::TempDir dir;
    quillet::Logger logger;
    std::string err;
    auto db = DBAccess::CreateSQLite(dir.File("spellings.db3"), logger, &err);
    ASSERT_NE(db, nullptr) << err;
    ASSERT_TRUE(db->CreateTable<StyledRow>(&err)) << err;
    struct Spelling {
        std::string text;
        bool zoned;                         // the text names its offset
        bool sqlite_reads;                  // julianday() reads it
        int32_t day;                        // what the date column reads
        int64_t at;                         // what the time-stamp column reads
        const char* day_failure = nullptr;  // the reason the date column fails, null: it reads
        const char* at_failure = nullptr;
    };
    constexpr char kNoDay[] = "names no day of the calendar";
    const Spelling cases[] = {
        // Blanks, "T"s and zones as SQLite reads them.
        {"2025-01-01 ", false, true, 20250101, At("2025-01-01T00:00:00+08:00")},
        {"2025-01-01T", false, true, 20250101, At("2025-01-01T00:00:00+08:00")},
        {"2025-01-01 10:00:00 +05:00", true, true, 20250101, At("2025-01-01T10:00:00+05:00")},
        {"2025-01-01 20:00:00 Z", true, true, 20250102, At("2025-01-01T20:00:00Z")},
        {"2025-01-01 20:00:00z", true, true, 20250102, At("2025-01-01T20:00:00Z")},
        {"2024-01-02T03:04:05.250 z ", true, true, 20240102, At("2024-01-02T03:04:05.250Z")},
        {"2025-01-01  10:00:00", false, true, 20250101, At("2025-01-01T10:00:00+08:00")},
        {"2025-01-01\t10:00:00", false, true, 20250101, At("2025-01-01T10:00:00+08:00")},
        {"2025-01-01 \n\r\v\f10:00:00 ", false, true, 20250101, At("2025-01-01T10:00:00+08:00")},
        {"2025-01-0110:00", false, true, 20250101, At("2025-01-01T10:00:00+08:00")},
        {"2025-01-01 T T10:00", false, true, 20250101, At("2025-01-01T10:00:00+08:00")},
        // Hour 24, long fractions, the widest offsets.
        {"2021-12-28 24:00:00", false, true, 20211229, At("2021-12-29T00:00:00+08:00")},
        {"2021-12-28 24:30", false, true, 20211229, At("2021-12-29T00:30:00+08:00")},
        {"2024-01-02 03:04:05.123456789012", false, true, 20240102, At("2024-01-02T03:04:05.123456789+08:00")},
        {"2024-01-02 03:04:05+14:59", true, true, 20240101, At("2024-01-02T03:04:05+14:59")},
        {"2024-01-02 23:04:05 -14:59 ", true, true, 20240103, At("2024-01-02T23:04:05-14:59")},
        // Dates beyond the nanosecond count, and the last ones SQLite reads.
        {"0000-12-31 23:00-05:00", true, true, 10101, 0, nullptr, kBeyond},
        {"9999-12-31 23:59:59.999", false, true, 99991231, 0, nullptr, kBeyond},
        {"9999-12-31 23:59:59.9996", false, false, 0, 0, kNoDay, kBeyond},
        {"9999-12-31 24:00", false, false, 0, 0, kNoDay, kBeyond},
        {"9999-12-31 23:00-05:00", true, false, 0, 0, kNoDay, kBeyond},
        // Texts SQLite does not read.
        {"2025-1-1", false, false, 0, 0, kNotSqlite, kNotSqlite},
        {"2025-01-01x", false, false, 0, 0, kNotSqlite, kNotSqlite},
        {"2025-01-01 10:00:00garbage", false, false, 0, 0, kNotSqlite, kNotSqlite},
        {" 2025-01-01 10:00:00", false, false, 0, 0, kNotSqlite, kNotSqlite},
        {"10000-01-01", false, false, 0, 0, kNotSqlite, kNotSqlite},
        {"abc", false, false, 0, 0, kNotSqlite, kNotSqlite},
        {"2025-01-01t10:00", false, false, 0, 0, kNotSqlite, kNotSqlite},
        {"2024-01-02 3:04", false, false, 0, 0, kNotSqlite, kNotSqlite},
        {"2024-01-02 03:04:05.", false, false, 0, 0, kNotSqlite, kNotSqlite},
        {"2024-01-02 03:04:05+08", true, false, 0, 0, kNotSqlite, kNotSqlite},
        {"2024-01-02 03:04:05+08:00:30", true, false, 0, 0, kNotSqlite, kNotSqlite},
        {"2024-01-02 23:59:60", false, false, 0, 0, kNoDay, kNoTime},
        {"2024-01-02 03:04:05+15:00", true, false, 0, 0, kNoDay, kNoTime},
        // Texts SQLite reads that name no date the members hold, or none at all.
        {"-2025-01-01", false, true, 0, 0, kBeyond, kBeyond},
        {"0000-01-01", false, true, 0, 0, kBeyond, kBeyond},
        {"2021-02-30", false, true, 0, 0, kNoDay, kNoTime},
        {"now", false, true, 0, 0, kNotSqlite, kNotSqlite},
        {"10:00", false, true, 0, 0, kNotSqlite, kNotSqlite},
    };
    for (const Spelling& c : cases) {
        SCOPED_TRACE("\"" + c.text + "\"");
        // The text into one column at a time, as an SQL literal.
        for (const bool in_day : {true, false}) {
            const std::string literal = "'" + c.text + "'";
            ASSERT_TRUE(db->sqlite->Exec("DELETE FROM [PgPinsRows]; INSERT INTO [PgPinsRows] VALUES (1, " +
                                             (in_day ? literal : "20220731") + ", " + (in_day ? "5" : literal) +
                                             ", 'stored');",
                                         &err))
                << err;
            Case read;
            read.read_day = in_day ? c.day : 20220731;
            read.read_at = in_day ? 5 : c.at;
            const char* reason = in_day ? c.day_failure : c.at_failure;
            ExpectRead(*db, read,
                       reason == nullptr ? "" : Failure(in_day ? "day" : "at", in_day ? "date" : "time stamp",
                                                        c.text.c_str(), reason));
        }
        const SqliteReading sqlite = ReadBySqlite(db->sqlite->db.get(), c.text, c.zoned);
        EXPECT_EQ(sqlite.reads, c.sqlite_reads);
        if (c.day_failure == nullptr) {
            EXPECT_EQ(sqlite.day, c.day);
        }
        // SQLite keeps milliseconds, rounded.
        if (c.at_failure == nullptr) {
            EXPECT_EQ(sqlite.millisecond, kelplib::FloorDiv(c.at + 500'000, 1'000'000));
        }
    }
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

// Texts of another program in columns it made text, read by the date and time readers: only
// PostgreSQL's own shapes of days and times the calendar has.
TEST_F(PgStoredTimes, TextColumnsReadOnlyTheServersShapes) {
    ASSERT_TRUE(db->CreateTable<StyledRow>(&err)) << err;
    ASSERT_TRUE(db->pg->Exec("ALTER TABLE \"PgPinsRows\" ALTER COLUMN \"day\" TYPE text, ALTER COLUMN \"at\" TYPE text",
                             &err))
        << err;
    constexpr char kNotDate[] = "is not in the form YYYY-MM-DD";
    constexpr char kNotTimestamp[] = "is not in the form YYYY-MM-DD HH:MM:SS";
    const Case cases[] = {
        {"'2024-02-29'", "'2024-01-02 23:59:59.999999'", "", 20240229, At("2024-01-02T23:59:59.999999+08:00")},
        {"'0001-01-01'", "''", "", 10101, 0},
        {"'2023-02-29'", "''", Failure("day", "date", "2023-02-29", "names no day of the calendar")},
        {"'2024-04-31'", "''", Failure("day", "date", "2024-04-31", "names no day of the calendar")},
        {"'0000-01-01'", "''", Failure("day", "date", "0000-01-01", kBeyond)},
        {"'999-12-28'", "''", Failure("day", "date", "999-12-28", kNotDate)},
        {"''", "'999-12-28 00:00:00'", Failure("at", "time stamp", "999-12-28 00:00:00", kNotTimestamp)},
        {"''", "'2024-01-02 23:59:60'", Failure("at", "time stamp", "2024-01-02 23:59:60", kNoTime)},
        {"''", "'2024-01-02 24:00:00'", Failure("at", "time stamp", "2024-01-02 24:00:00", kNoTime)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.day + " / " + c.at);
        ASSERT_TRUE(db->pg->Exec("DELETE FROM \"PgPinsRows\"", &err)) << err;
        ASSERT_TRUE(db->pg->Exec("INSERT INTO \"PgPinsRows\" (\"day\", \"at\", \"note\") VALUES (" + c.day + ", " +
                                     c.at + ", 'stored')",
                                 &err))
            << err;
        ExpectRead(*db, c, c.failure);
    }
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
