// The pinned output styles hold for the whole session: statements of the session that change
// them, servers that do not take them or never answer, and a result that comes under another
// style. The connect shows no password, and dates and times that no member holds are never read
// as other ones.
#include <arpa/inet.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "backend.h"
#include "dated_row.h"
#include "database/db_access.h"
#include "database/record.h"
#include "pg_loopback.h"
#include "test_postgres.h"
#include "test_support.h"

namespace {

using test_support::ConnectTestPostgreSQL;
using test_support::LogCapture;
using test_support::PgLogin;
using test_support::ScopedEnv;

// A handle on a loopback server, which accepts any login.
std::shared_ptr<DBAccess> ConnectLoopback(const LoopbackPgServer& server, quillet::Logger& logger, std::string* err) {
    return DBAccess::CreatePostgreSQL("127.0.0.1", server.port(), "u", "loopback-secret", "db", logger, err);
}

// A server that does not take the pins, refuses them, answers them with no text or never answers
// gives no handle, and the connection is closed; one that takes them connects. The pinning
// statement gets the connect timeout, which libpq takes as two seconds at least.
TEST(PgPinsLoopback, TheConnectChecksAndBoundsThePinning) {
    quillet::SetOutput(nullptr);
    using std::chrono::milliseconds;
    struct Case {
        const char* scenario;
        const char* timeout;  // PGCONNECT_TIMEOUT, null for none
        const char* message;  // what err holds; null: connects
        milliseconds at_least{0}, below{8000};  // how long the connect takes
    };
    const Case cases[] = {
        {"ignores", nullptr,
         "the server did not take the session's output styles: DateStyle \"SQL, DMY\", not \"ISO, MDY\"\n"},
        {"refuses", nullptr, "ERROR:  permission denied to set parameter \"DateStyle\"\n"},
        {"empty-error", nullptr, "no error message available\n"},  // libpq's words for it
        {"empty-query", nullptr, "the session's output styles could not be set\n"},
        {"silent", "2", "timeout expired while the server set the session's output styles\n", milliseconds(1900)},
        {"silent", "1", "timeout expired while the server set the session's output styles\n", milliseconds(1900)},
        {"silent", nullptr, "timeout expired while the server set the session's output styles\n", milliseconds(9900),
         milliseconds(30000)},
        {"switches", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.scenario) + ", timeout " + (c.timeout ? c.timeout : "none"));
        ScopedEnv timeout("PGCONNECT_TIMEOUT", c.timeout);
        ScopedEnv date_style("PGDATESTYLE", nullptr);
        LoopbackPgServer server(c.scenario);
        ASSERT_FALSE(server.port().empty()) << "the loopback server did not start";
        quillet::Logger logger;
        PgConnection pg(logger);
        std::vector<std::string> calls;
        pg.error_callbacks["a"] = [&](const std::string& m) { calls.push_back(m); };
        std::string err = "untouched";
        const auto started = std::chrono::steady_clock::now();
        const bool connected = pg.Connect("127.0.0.1", server.port(), "u", "loopback-secret", "db", &err);
        const auto took = std::chrono::steady_clock::now() - started;
        EXPECT_GE(took, c.at_least);
        EXPECT_LT(took, c.below);
        if (c.message == nullptr) {
            EXPECT_TRUE(connected) << err;
            continue;
        }
        EXPECT_FALSE(connected);
        EXPECT_EQ(err, c.message);
        EXPECT_EQ(calls, std::vector<std::string>{c.message});
        EXPECT_EQ(pg.conn, nullptr);
        EXPECT_EQ(server.NextLine(std::chrono::seconds(10)), "closed");
    }
}

// Each host of a list gets the connect timeout of its own, as libpq gives it: one that never
// answers the login gives way to the next, and the pinning statement that PGDATESTYLE calls for
// on the server that answers gets the timeout afresh. Where every host times out, the message
// is libpq's, one line per host.
TEST(PgPinsLoopback, EachHostGetsTheConnectTimeoutOfItsOwn) {
    quillet::SetOutput(nullptr);
    const PgLogin login;
    using std::chrono::milliseconds;
    struct Case {
        const char* timeout;        // PGCONNECT_TIMEOUT
        bool second_is_listener;    // else the test server
        milliseconds at_least, below;
    };
    for (const Case& c : {Case{"3", false, milliseconds(2900), milliseconds(9000)},
                          Case{"1", false, milliseconds(1900), milliseconds(8000)},
                          Case{"2", true, milliseconds(3900), milliseconds(12000)}}) {
        SCOPED_TRACE(std::string("timeout ") + c.timeout + (c.second_is_listener ? ", two listeners" : ""));
        ScopedEnv timeout("PGCONNECT_TIMEOUT", c.timeout);
        ScopedEnv date_style("PGDATESTYLE", "SQL, DMY");
        LoopbackPgServer first("listener");
        ASSERT_FALSE(first.port().empty()) << "the loopback server did not start";
        std::optional<LoopbackPgServer> second;
        if (c.second_is_listener) {
            second.emplace("listener");
            ASSERT_FALSE(second->port().empty()) << "the loopback server did not start";
        }
        quillet::Logger logger;
        std::string err;
        const auto started = std::chrono::steady_clock::now();
        auto db = DBAccess::CreatePostgreSQL("127.0.0.1,127.0.0.1",
                                             first.port() + "," + (second ? second->port() : login.port), login.user,
                                             login.password, login.dbname, logger, &err);
        const auto took = std::chrono::steady_clock::now() - started;
        EXPECT_GE(took, c.at_least);
        EXPECT_LT(took, c.below);
        EXPECT_EQ(first.NextLine(std::chrono::seconds(10)), "closed");
        if (second) {
            EXPECT_EQ(db, nullptr);
            EXPECT_EQ(err, "connection to server at \"127.0.0.1\", port " + first.port() +
                               " failed: timeout expired\nconnection to server at \"127.0.0.1\", port " +
                               second->port() + " failed: timeout expired\n");
            EXPECT_EQ(second->NextLine(std::chrono::seconds(10)), "closed");
            continue;
        }
        ASSERT_NE(db, nullptr) << err;
        EXPECT_STREQ(PQport(db->pg->conn.get()), login.port.c_str());
        EXPECT_STREQ(PQparameterStatus(db->pg->conn.get(), "DateStyle"), "ISO, MDY");
    }
}

// A server that acknowledges the pins sent again without reporting them: the insert fails before
// its statement is sent, instead of storing texts the server reads in another encoding.
TEST(PgPinsLoopback, PinsSentAgainAreCheckedBeforeAWrite) {
    quillet::SetOutput(nullptr);
    LoopbackPgServer server("keeps-latin1");
    ASSERT_FALSE(server.port().empty());
    quillet::Logger logger;
    std::string err;
    auto db = ConnectLoopback(server, logger, &err);
    ASSERT_NE(db, nullptr) << err;
    ASSERT_TRUE(db->pg->Exec("SET client_encoding = 'LATIN1'", &err)) << err;
    StyledRow row;
    row.note = "ünï";
    err.clear();
    EXPECT_FALSE(db->Insert(row, &err));
    EXPECT_EQ(err, "the server did not take the session's output styles again: client_encoding \"LATIN1\", not \"UTF8\"");
    EXPECT_EQ(row.id, -1);
    EXPECT_TRUE(db->pg->failed);
}

// A result that arrives under another date style (the server switched before the row) is not
// read; the next select pins the style again first.
TEST(PgPinsLoopback, AResultUnderAnotherStyleIsNotRead) {
    quillet::SetOutput(nullptr);
    LoopbackPgServer server("switches");
    ASSERT_FALSE(server.port().empty());
    quillet::Logger logger;
    std::string err;
    auto db = ConnectLoopback(server, logger, &err);
    ASSERT_NE(db, nullptr) << err;
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        db->pg->failed = false;
        err.clear();
        EXPECT_TRUE(db->Select<StyledRow>(&err).empty());
        EXPECT_EQ(err, "the result came with DateStyle \"SQL, DMY\", not \"ISO, MDY\", and is not read");
        EXPECT_TRUE(db->pg->failed);
    }
}

class PgPins : public testing::Test {
protected:
    void SetUp() override {
        quillet::SetOutput(nullptr);
        db = Connect();
        ASSERT_NE(db, nullptr) << err;
        db->DropTable<StyledRow>(nullptr);
        ASSERT_TRUE(db->CreateTable<StyledRow>(&err)) << err;
    }
    void TearDown() override {
        if (db) db->DropTable<StyledRow>(nullptr);
    }
    std::shared_ptr<DBAccess> Connect() { return ConnectTestPostgreSQL(logger, &err); }

    // Reads the rows from first_id on over a connection of its own, as another program would,
    // compares them with want field by field, and empties the table for the next case.
    void ExpectStoredFrom(int64_t first_id, const std::vector<StyledRow>& want) {
        auto reader = Connect();
        ASSERT_NE(reader, nullptr) << err;
        const auto rows = reader->Select<StyledRow>("id >= " + std::to_string(first_id), &err);
        ASSERT_EQ(rows.size(), want.size()) << err;
        for (size_t k = 0; k < want.size(); ++k) {
            EXPECT_EQ(rows[k].note, want[k].note) << k;
            EXPECT_EQ(rows[k].day, want[k].day) << k;
            EXPECT_EQ(rows[k].at, want[k].at) << k;
        }
        ASSERT_TRUE(reader->Delete<StyledRow>(std::string("TRUE"), &err)) << err;
    }

    quillet::Logger logger;
    std::string err;
    std::shared_ptr<DBAccess> db;
};

// Statements of the session that change the styles, with the pins set by the start-up options
// or, under PGDATESTYLE, by a statement (which RESET and DISCARD undo): the next select reads
// the row as written, without a record of its own for the pinning.
TEST_F(PgPins, TheSessionsOwnStatementsDoNotChangeWhatSelectsRead) {
    const char* const statements[] = {
        "SET DateStyle = 'SQL, DMY'",
        "SELECT set_config('DateStyle', 'Postgres, DMY', false)",
        "SET client_encoding = 'LATIN1'",
        "SET DateStyle = 'German'; SET client_encoding = 'LATIN1'; SET extra_float_digits = 0",
        "RESET ALL",
        "DISCARD ALL",
        "RESET DateStyle",
    };
    for (const char* pgdatestyle : {static_cast<const char*>(nullptr), "SQL, DMY"}) {
        ScopedEnv date_style("PGDATESTYLE", pgdatestyle);
        for (const char* statement : statements) {
            SCOPED_TRACE(std::string(statement) + ", PGDATESTYLE " + (pgdatestyle ? pgdatestyle : "unset"));
            auto session = Connect();
            ASSERT_NE(session, nullptr) << err;
            StyledRow row;
            row.day = 20220731;
            row.at = kWrittenAt;
            row.note = "ünï";
            ASSERT_TRUE(session->Insert(row, &err)) << err;
            session->pg->Exec(statement, nullptr);  // a SELECT through Exec fails, but has run
            session->pg->failed = false;
            LogCapture capture;
            err = "untouched";
            const auto rows = session->Select<StyledRow>("id = " + std::to_string(row.id), &err);
            ASSERT_EQ(rows.size(), 1u) << err;
            EXPECT_EQ(err, "untouched");
            EXPECT_EQ(rows[0].day, 20220731);
            EXPECT_EQ(rows[0].at, kWrittenAt);
            EXPECT_EQ(rows[0].note, "ünï");
            EXPECT_FALSE(session->pg->failed);
            EXPECT_EQ(capture.Lines().size(), 2u) << capture.Text();  // the statement and its result
            EXPECT_STREQ(PQparameterStatus(session->pg->conn.get(), "DateStyle"), "ISO, MDY");
            PgResult res;
            ASSERT_TRUE(session->pg->Query("SHOW extra_float_digits", &res, &err)) << err;
            EXPECT_STREQ(PQgetvalue(res.get(), 0, 0), "3");
        }
    }
}

// The writes after such statements: their texts are escaped for, and read by the server in, the
// pinned encoding, so another session reads every row as written.
TEST_F(PgPins, TheSessionsOwnStatementsDoNotChangeWhatWritesStore) {
    const char* const statements[] = {
        "SET client_encoding = 'LATIN1'",
        "SET DateStyle = 'SQL, DMY'; SET client_encoding = 'WIN1251'",
        "SELECT set_config('client_encoding', 'LATIN1', false)",
    };
    for (const char* statement : statements) {
        SCOPED_TRACE(statement);
        auto session = Connect();
        ASSERT_NE(session, nullptr) << err;
        auto written = [](int k) {
            StyledRow row;
            row.day = 20220731 - k;
            row.at = kWrittenAt + k * 1000;  // whole microseconds, as PostgreSQL keeps them
            row.note = "ünï ß € " + std::to_string(k);
            return row;
        };
        std::vector<StyledRow> expected;
        session->pg->Exec(statement, nullptr);
        StyledRow single = written(0);
        ASSERT_TRUE(session->Insert(single, &err)) << err;
        session->pg->Exec(statement, nullptr);
        ASSERT_TRUE(session->BatchInsert(std::vector<StyledRow>{written(1), written(2)}, &err)) << err;
        session->pg->Exec(statement, nullptr);
        StyledRow updated = single;
        updated.note = "ü updated ½";
        ASSERT_TRUE(session->Update(updated, &err)) << err;
        session->pg->failed = false;

        ExpectStoredFrom(single.id, {updated, written(1), written(2)});
        if (HasFatalFailure()) return;
    }
}

// A write depends on the client encoding alone: its dates and times are ISO literals, which every
// DateStyle reads alike. Under a style of the session's own the writes send nothing but
// themselves (the style stays as the session set it) and store each day and time as written, also
// those whose day and month a DMY or MDY reading would swap.
TEST_F(PgPins, WritesUnderADateStyleOfTheSessionsOwnStoreTheirDatesAsWritten) {
    for (const char* style : {"SQL, DMY", "German", "Postgres, MDY", "ISO, DMY"}) {
        SCOPED_TRACE(style);
        auto session = Connect();
        ASSERT_NE(session, nullptr) << err;
        ASSERT_TRUE(session->pg->Exec(std::string("SET DateStyle = '") + style + "'", &err)) << err;
        const std::string reported = PQparameterStatus(session->pg->conn.get(), "DateStyle");
        ASSERT_NE(reported, "ISO, MDY");
        auto written = [](int k) {
            StyledRow row;
            row.day = 20220704 + k;
            row.at = kWrittenAt - k * 25 * 86'400'000'000'000;  // 2022-07-31, 07-06, 06-11
            row.note = "row " + std::to_string(k);
            return row;
        };
        StyledRow single = written(0);
        ASSERT_TRUE(session->Insert(single, &err)) << err;
        ASSERT_TRUE(session->BatchInsert(std::vector<StyledRow>{written(1), written(2)}, &err)) << err;
        StyledRow updated = single;
        updated.day = 20221105;
        updated.at = kWrittenAt + 3 * 86'400'000'000'000;
        ASSERT_TRUE(session->Update(updated, &err)) << err;
        EXPECT_EQ(PQparameterStatus(session->pg->conn.get(), "DateStyle"), reported);
        EXPECT_FALSE(session->pg->failed);

        ExpectStoredFrom(single.id, {updated, written(1), written(2)});
        if (HasFatalFailure()) return;
    }
}

// A select whose own statement changes a style gets its result under that style: it fails
// clearly, and the next one reads the row as written.
TEST_F(PgPins, ASelectThatChangesTheStyleFails) {
    StyledRow row;
    row.day = 20220731;
    row.at = kWrittenAt;
    row.note = "ünï";
    ASSERT_TRUE(db->Insert(row, &err)) << err;
    struct Case {
        const char* where;
        const char* message;
    };
    const Case cases[] = {
        {"set_config('DateStyle', 'SQL, DMY', false) IS NOT NULL",
         "the result came with DateStyle \"SQL, DMY\", not \"ISO, MDY\", and is not read"},
        {"set_config('client_encoding', 'LATIN1', false) IS NOT NULL",
         "the result came with client_encoding \"LATIN1\", not \"UTF8\", and is not read"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        std::vector<std::string> calls;
        db->pg->error_callbacks["a"] = [&](const std::string& m) { calls.push_back(m); };
        db->pg->failed = false;
        EXPECT_TRUE(db->Select<StyledRow>(c.where, &err).empty());
        EXPECT_EQ(err, c.message);
        EXPECT_EQ(calls, std::vector<std::string>{c.message});
        EXPECT_TRUE(db->pg->failed);
        db->pg->error_callbacks.clear();
        const auto rows = db->Select<StyledRow>(&err);
        ASSERT_EQ(rows.size(), 1u) << err;
        EXPECT_EQ(rows[0].day, 20220731);
        EXPECT_EQ(rows[0].at, kWrittenAt);
        EXPECT_EQ(rows[0].note, "ünï");
    }
}

// Rows stored by another program with dates and times the members cannot hold fail the select,
// naming the column and the text; the extremes the members do hold read, and an update of another
// column writes them back as they were stored.
TEST_F(PgPins, DatesAndTimesNoMemberHoldsAreNeverReadAsOthers) {
    struct Case {
        const char* day;
        const char* at;
        const char* failure;  // null: reads
        int32_t read_day = 0;
        int64_t read_at = 0;
    };
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min(), kMax = std::numeric_limits<int64_t>::max();
    const Case cases[] = {
        {"2022-07-31 BC", "2022-07-31 12:34:56", "column \"day\": the date \"2022-07-31 BC\" is beyond what the member holds"},
        {"infinity", "2022-07-31 12:34:56", "column \"day\": the date \"infinity\" is beyond what the member holds"},
        {"-infinity", "2022-07-31 12:34:56", "column \"day\": the date \"-infinity\" is beyond what the member holds"},
        {"214749-01-01", "2022-07-31 12:34:56",
         "column \"day\": the date \"214749-01-01\" is beyond what the member holds"},
        {"2022-07-31", "2022-07-31 12:34:56 BC",
         "column \"at\": the time stamp \"2022-07-31 12:34:56 BC\" is beyond what the member holds"},
        {"2022-07-31", "infinity", "column \"at\": the time stamp \"infinity\" is beyond what the member holds"},
        {"2022-07-31", "-infinity", "column \"at\": the time stamp \"-infinity\" is beyond what the member holds"},
        {"2022-07-31", "10000-01-01 00:00:00",
         "column \"at\": the time stamp \"10000-01-01 00:00:00\" is beyond what the member holds"},
        {"2022-07-31", "2300-01-01 00:00:00",
         "column \"at\": the time stamp \"2300-01-01 00:00:00\" is beyond what the member holds"},
        {"2022-07-31", "2262-04-12 07:47:16.854776",
         "column \"at\": the time stamp \"2262-04-12 07:47:16.854776\" is beyond what the member holds"},
        {"2022-07-31", "1677-09-21 08:12:43.145223",
         "column \"at\": the time stamp \"1677-09-21 08:12:43.145223\" is beyond what the member holds"},
        // The extremes the members hold, and what the layer writes for them.
        {"214748-12-31", "2262-04-12 07:47:16.854775", nullptr, 2147481231, kMax - 807},
        {"0001-01-01", "1677-09-21 08:12:43.145224", nullptr, 10101, kMin},
        {"2022-07-31", "2022-07-31 12:34:56.123456", nullptr, 20220731, kWrittenAt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.day) + " / " + c.at);
        ASSERT_TRUE(db->pg->Exec("DELETE FROM \"PgPinsRows\"", &err)) << err;
        ASSERT_TRUE(db->pg->Exec(std::string("INSERT INTO \"PgPinsRows\" (\"day\", \"at\", \"note\") VALUES ('") + c.day +
                                     "', '" + c.at + "', 'stored')",
                                 &err))
            << err;
        db->pg->failed = false;
        err.clear();
        auto rows = db->Select<StyledRow>(&err);
        if (c.failure != nullptr) {
            EXPECT_TRUE(rows.empty());
            EXPECT_EQ(err, c.failure);
            EXPECT_TRUE(db->pg->failed);
            continue;
        }
        ASSERT_EQ(rows.size(), 1u) << err;
        EXPECT_EQ(rows[0].day, c.read_day);
        EXPECT_EQ(rows[0].at, c.read_at);
        rows[0].note = "updated";
        ASSERT_TRUE(db->Update(rows[0], &err)) << err;
        PgResult res;
        ASSERT_TRUE(db->pg->Query("SELECT \"day\"::text, \"at\"::text, \"note\" FROM \"PgPinsRows\"", &res, &err)) << err;
        EXPECT_STREQ(PQgetvalue(res.get(), 0, 0), c.day);
        EXPECT_STREQ(PQgetvalue(res.get(), 0, 1), c.at);
        EXPECT_STREQ(PQgetvalue(res.get(), 0, 2), "updated");
    }
}

// The same on SQLite, where another program may store texts and numbers of any kind: those that
// mean a date or time the member cannot hold, or none that SQLite reads, end the select at their
// row, the rows before it are kept (as for any failure while SQLite runs a select).
TEST(SqliteBeyond, DatesAndTimesNoMemberHoldsEndTheSelect) {
    quillet::SetOutput(nullptr);
    test_support::TempDir dir;
    quillet::Logger logger;
    std::string err;
    auto db = DBAccess::CreateSQLite(dir.File("a.db3"), logger, &err);
    ASSERT_NE(db, nullptr) << err;
    ASSERT_TRUE(db->CreateTable<StyledRow>(&err)) << err;
    struct Case {
        const char* day;  // SQL values as stored
        const char* at;
        const char* failure;  // null: reads
        int32_t read_day = 0;
        int64_t read_at = 0;
    };
    const Case cases[] = {
        {"'infinity'", "1", "column \"day\": the date \"infinity\" is beyond what the member holds"},
        {"'-infinity'", "1", "column \"day\": the date \"-infinity\" is beyond what the member holds"},
        {"'2022-07-31 BC'", "1", "column \"day\": the date \"2022-07-31 BC\" is beyond what the member holds"},
        {"4315190027", "1", "column \"day\": the date \"4315190027\" is beyond what the member holds"},
        {"1e20", "1", "column \"day\": the date \"1.0e+20\" is beyond what the member holds"},
        {"20220731", "'infinity'", "column \"at\": the time stamp \"infinity\" is beyond what the member holds"},
        {"20220731", "'9223372036854775808'",
         "column \"at\": the time stamp \"9.223372036854776e+18\" is beyond what the member holds"},
        {"20220731", "1e19", "column \"at\": the time stamp \"1.0e+19\" is beyond what the member holds"},
        {"20220731", "'2022-07-31 12:34:56 BC'",
         "column \"at\": the time stamp \"2022-07-31 12:34:56 BC\" is beyond what the member holds"},
        // Texts SQLite's date functions do not read end it too.
        {"'2022-07-31'", "'12 days'",
         "column \"at\": the time stamp \"12 days\" is not in SQLite's date and time formats"},
        {"'nan'", "''", "column \"day\": the date \"nan\" is not in SQLite's date and time formats"},
        // What the layer writes, SQLite's own spelling of a date, and the empty text.
        {"20220731", "-9223372036854775808", nullptr, 20220731, std::numeric_limits<int64_t>::min()},
        {"-2147483648", "9223372036854775807", nullptr, std::numeric_limits<int32_t>::min(),
         std::numeric_limits<int64_t>::max()},
        {"'2022-07-31'", "'2022-07-31 12:34:56.123456'", nullptr, 20220731, kWrittenAt},
        {"''", "''", nullptr, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.day) + " / " + c.at);
        ASSERT_TRUE(db->sqlite->Exec("DELETE FROM [PgPinsRows];", &err)) << err;
        ASSERT_TRUE(db->sqlite->Exec(std::string("INSERT INTO [PgPinsRows] VALUES (1, 20220731, 5, 'before'), (2, ") +
                                         c.day + ", " + c.at + ", 'stored'), (3, 20220731, 5, 'after');",
                                     &err))
            << err;
        db->sqlite->failed = false;
        err.clear();
        const auto rows = db->Select<StyledRow>(&err);
        if (c.failure != nullptr) {
            ASSERT_EQ(rows.size(), 1u);
            EXPECT_EQ(rows[0].note, "before");
            EXPECT_EQ(err, c.failure);
            EXPECT_TRUE(db->sqlite->failed);
            continue;
        }
        ASSERT_EQ(rows.size(), 3u) << err;
        EXPECT_EQ(rows[1].day, c.read_day);
        EXPECT_EQ(rows[1].at, c.read_at);
    }
}

// A malformed connection string or URI, which libpq quotes in its message, shows no password in
// the error text, the connection record or the callbacks; neither do the password argument and
// PGPASSWORD's value.
TEST(PgConnectSecrets, NoMessageShowsAPassword) {
    struct Case {
        const char* dbname;
        std::vector<std::string> hidden;  // none of these may appear
        const char* password = "";        // the argument
        const char* pgpassword = nullptr;
    };
    const Case cases[] = {
        {"postgresql://test:S3cr3t@[::1/db", {"S3cr3t"}},
        {"postgresql://test:S3cr3t@[]/db", {"S3cr3t"}},
        {"postgresql://test:S3cr3t@[::1]x/db", {"S3cr3t"}},
        {"postgresql://test:S3cr3t%zz@127.0.0.1/db", {"S3cr3t"}},
        {"postgresql://test:S3c@r3tx@127.0.0.1:1/db", {"S3c", "r3tx"}},
        {"postgresql://test:S3c/r3tx@127.0.0.1:1/db", {"S3c", "r3tx"}},
        {"postgresql://127.0.0.1:1/db?password=S3cr3t&wordx", {"S3cr3t", "wordx"}},
        {"host=127.0.0.1 port=1 password=S3cr3t wordx", {"S3cr3t", "wordx"}},
        {"host=127.0.0.1 port=1 password = 'S3cr3t' wordx", {"S3cr3t", "wordx"}},
        {"postgresql://x@[S3cr3t/db", {"S3cr3t"}, "S3cr3t"},
        {"postgresql://x@[S3cr3t/db", {"S3cr3t"}, "", "S3cr3t"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dbname);
        ScopedEnv pgpassword("PGPASSWORD", c.pgpassword);
        quillet::Logger logger;
        LogCapture capture;
        PgConnection pg(logger);
        std::vector<std::string> calls;
        pg.error_callbacks["a"] = [&](const std::string& m) { calls.push_back(m); };
        std::string err;
        EXPECT_FALSE(pg.Connect("", "", "", c.password, c.dbname, &err));
        ASSERT_FALSE(err.empty());
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0], err);
        const std::string record = capture.Text();
        EXPECT_NE(record.find("\"msg\":\"db connection\""), std::string::npos) << record;
        for (const std::string& secret : c.hidden) {
            EXPECT_EQ(err.find(secret), std::string::npos) << err;
            EXPECT_EQ(record.find(secret), std::string::npos) << record;
        }
        EXPECT_NE(err.find("********"), std::string::npos) << err;
    }
}

// What a connect reported: whether it connected, the error text, the connection record and the
// texts the callbacks were called with.
struct Reported {
    bool connected = false;
    std::string err, record;
    std::vector<std::string> calls;
};

Reported ConnectAndWatch(const std::string& host, const std::string& port, const std::string& user,
                         const std::string& password, const std::string& dbname) {
    Reported reported;
    quillet::Logger logger;
    LogCapture capture;
    PgConnection pg(logger);
    pg.error_callbacks["a"] = [&](const std::string& m) { reported.calls.push_back(m); };
    reported.connected = pg.Connect(host, port, user, password, dbname, &reported.err);
    reported.record = capture.Text();
    return reported;
}

// The connection record that carries msg.
std::string ConnectionRecord(const std::string& msg) {
    quillet::Logger logger;
    PgConnection pg(logger);
    LogCapture capture;
    pg.logger.LogField("msg", msg).LogInfo("db connection");
    return capture.Text();
}

// A closed loopback port: a server that is down.
std::string ClosedPort() {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
    getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
    close(s);
    return std::to_string(ntohs(address.sin_port));
}

// Passwords in every form a caller may give them, against a server that refuses them and one that
// is down: each message is the one libpq itself writes for the same connect, which names the
// host, the port and the user and shows no password, in the error text, the callbacks and the
// record alike.
TEST(PgConnectSecrets, MessagesAreLibpqsOwnWhereItShowsNoPassword) {
    const PgLogin login;
    const std::string down = ClosedPort();
    const char* const passwords[] = {"a", "1", "1234", "test", "pa:ss", "pa@ss", "pa/ss", "pa?ss",
                                     "pa%ss", "pa ss", "pa'ss", "pa\"ss", "pa\\ss"};
    struct Form {
        const char* name;
        std::string password, pgpassword, dbname;  // pgpassword empty: unset
        bool by_arguments;                         // host, port and user as arguments
    };
    for (const std::string& port : {login.port, down}) {
        for (const std::string password : passwords) {
            // The test login's own password would be taken: its user then is one the server lacks.
            const std::string user = password == login.password ? login.user + "2" : login.user;
            const std::string uri_head = "postgresql://" + test_support::UriEncoded(user) + ":";
            const std::string uri_tail = "@127.0.0.1:" + port + "/" + test_support::UriEncoded(login.dbname);
            std::vector<Form> forms = {
                {"the argument", password, "", login.dbname, true},
                {"PGPASSWORD", "", password, login.dbname, true},
                {"a URI", "", "", uri_head + test_support::UriEncoded(password) + uri_tail, false},
                {"a connection string", "", "",
                 "host=127.0.0.1 port=" + port + " user=" + test_support::ConninfoQuoted(user) +
                     " password=" + test_support::ConninfoQuoted(password) +
                     " dbname=" + test_support::ConninfoQuoted(login.dbname),
                 false},
            };
            // The server's words name the user of the string, whatever PGPASSWORD holds.
            forms.push_back(forms.back());
            forms.back().name = "a connection string, PGPASSWORD the login's";
            forms.back().pgpassword = login.password;
            if (password == "1234") forms.push_back({"a URI with a plain password", "", "", uri_head + password + uri_tail, false});
            if (password == "pa%ss") forms.push_back({"a URI, percent-encoded", "", "", uri_head + "p%61ss" + uri_tail, false});
            for (const Form& form : forms) {
                SCOPED_TRACE("password \"" + password + "\" in " + form.name + ", port " + port);
                ScopedEnv pgpassword("PGPASSWORD", form.pgpassword.empty() ? nullptr : form.pgpassword.c_str());
                const std::string host = form.by_arguments ? "127.0.0.1" : "";
                const std::string arg_port = form.by_arguments ? port : "";
                const std::string arg_user = form.by_arguments ? user : "";
                std::unique_ptr<PGconn, decltype(&PQfinish)> alone(
                    PQsetdbLogin(host.c_str(), arg_port.c_str(), nullptr, nullptr, form.dbname.c_str(), arg_user.c_str(),
                                 form.password.c_str()),
                    PQfinish);
                ASSERT_EQ(PQstatus(alone.get()), CONNECTION_BAD);
                const std::string libpqs = PQerrorMessage(alone.get());
                EXPECT_NE(libpqs.find("connection to server at \"127.0.0.1\", port " + port + " failed: "),
                          std::string::npos)
                    << libpqs;
                if (port == login.port) {
                    EXPECT_NE(libpqs.find("password authentication failed for user \"" + user + "\""), std::string::npos)
                        << libpqs;
                }
                const Reported reported = ConnectAndWatch(host, arg_port, arg_user, form.password, form.dbname);
                EXPECT_FALSE(reported.connected);
                EXPECT_EQ(reported.err, libpqs);
                EXPECT_EQ(reported.calls, std::vector<std::string>{libpqs});
                EXPECT_EQ(reported.record, ConnectionRecord(libpqs));
            }
        }
    }
}

// What libpq quotes from a connection string or URI it cannot read: the quoted text is hidden whole
// where it holds a password, however the password was written (after a "?", "#" or "&" in the user
// information, under a key percent-encoded, as sslpassword, as a key=value pair in a URI, given as
// the argument or PGPASSWORD and written elsewhere in the text), and left as it is where it holds
// none.
TEST(PgConnectSecrets, QuotedTextsAreHiddenWholeWhereTheyHoldAPassword) {
    struct Case {
        const char* dbname;
        const char* message;
        const char* password = "";  // the argument
        const char* pgpassword = nullptr;
    };
    const Case cases[] = {
        {"postgresql://u:pa?ss@[::1/test",
         "end of string reached when looking for matching \"]\" in IPv6 host address in URI: \"********\"\n"},
        {"postgresql://u:pa#ss@[::1/test",
         "end of string reached when looking for matching \"]\" in IPv6 host address in URI: \"********\"\n"},
        {"postgresql://u:pa&s\"s@[::1/test",
         "end of string reached when looking for matching \"]\" in IPv6 host address in URI: \"********\"\n"},
        {"postgresql://host/db%zz password=S3cretValue", "invalid percent-encoded token: \"********\"\n"},
        {"postgresql://host/db%zz sslpassword = 'S3cret Value'", "invalid percent-encoded token: \"********\"\n"},
        {"postgresql://test:S3cr3t%zz@127.0.0.1/db", "invalid percent-encoded token: \"********\"\n", "", "cr3"},
        {"postgresql://127.0.0.1:1/db?pass%77ord=S3cr3t&wordx",
         "missing key/value separator \"=\" in URI query parameter: \"********\"\n"},
        {"postgresql://127.0.0.1:1/db?sslpassword=S3cr3t&wordx",
         "missing key/value separator \"=\" in URI query parameter: \"********\"\n"},
        {"host=127.0.0.1 port=1 sslpassword=S3cr3t wordx", "missing \"=\" after \"********\" in connection info string\n"},
        {"postgresql://x@[S3cr3t/db",
         "end of string reached when looking for matching \"]\" in IPv6 host address in URI: \"********\"\n", "",
         "S3cr3t"},
        // No password in what libpq quotes (the path of a URI ends at its query).
        {"postgresql://host/db%zz?x=1 sslpassword = 'S3cret Value'", "invalid percent-encoded token: \"db%zz\"\n"},
        {"host=127.0.0.1 port=1 password=S3cr3t dbname=x wordx",
         "missing \"=\" after \"wordx\" in connection info string\n", "wordy"},
        {"postgresql://u:S3cr3t@127.0.0.1:1/db%zz", "invalid percent-encoded token: \"db%zz\"\n", "", "db"},
        {"postgresql://u@[::1/db", "end of string reached when looking for matching \"]\" in IPv6 host address in "
                                   "URI: \"postgresql://u@[::1/db\"\n", "b"},
        {"postgresql://test2@[::1/db", "end of string reached when looking for matching \"]\" in IPv6 host address in "
                                       "URI: \"postgresql://test2@[::1/db\"\n", "", "test"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dbname);
        ScopedEnv pgpassword("PGPASSWORD", c.pgpassword);
        const Reported reported = ConnectAndWatch("", "", "", c.password, c.dbname);
        EXPECT_FALSE(reported.connected);
        EXPECT_EQ(reported.err, c.message);
        EXPECT_EQ(reported.calls, std::vector<std::string>{c.message});
        EXPECT_EQ(reported.record, ConnectionRecord(c.message));
    }
}

// What libpq reads as the password of a connection string (PQconninfoParse): none where it cannot
// read the string, empty where it reads no password.
std::optional<std::string> LibpqsPassword(const std::string& conninfo) {
    const std::unique_ptr<PQconninfoOption, decltype(&PQconninfoFree)> options(
        PQconninfoParse(conninfo.c_str(), nullptr), PQconninfoFree);
    if (!options) return std::nullopt;
    for (const PQconninfoOption* option = options.get(); option->keyword != nullptr; ++option) {
        if (std::strcmp(option->keyword, "password") == 0 && option->val != nullptr) return option->val;
    }
    return "";
}

// libpq's quoted text is hidden whole where a piece of it (libpq joins a URI's host items with ",",
// their ports dropped) comes from a password as libpq or a plain reading of the string takes it:
// up to the "@" that ends the user information, a raw "/" or "," in the password, but no "@" in
// the query of host:port/path?query; key=value pairs as libpq reads them, no key inside a quoted
// or escaped value; the words without "=" after a password. No password given besides.
TEST(PgConnectSecrets, QuotedTextsAreHiddenByWhereTheyWereCopiedFrom) {
    struct Case {
        const char* dbname;
        const char* message;  // libpq's, "{}" where it quotes
        const char* quoted;
        std::optional<std::string> libpqs_password;  // none: libpq cannot read the string
        bool hidden;
    };
    const char* const kBadToken = "invalid percent-encoded token: \"{}\"\n";
    const char* const kNoSeparator = "missing key/value separator \"=\" in URI query parameter: \"{}\"\n";
    const char* const kBadParameter = "invalid URI query parameter: \"{}\"\n";
    const char* const kNoEquals = "missing \"=\" after \"{}\" in connection info string\n";
    const Case cases[] = {
        {"postgresql://u:p,s3cret%/x@h/db", kBadToken, "u,s3cret%", std::nullopt, true},
        {"postgresql://app:Pa55,W0rd%/x@db.example/prod", kBadToken, "app,W0rd%", std::nullopt, true},
        // libpq reads it, as the hosts app and W0rd, without a password.
        {"postgresql://app:Pa55,W0rd/x@127.0.0.1/prod",
         "invalid integer value \"{}\" for connection option \"port\"\n", "Pa55", "", true},
        {"postgresql://u:%@127.0.0.1/db", kBadToken, "%", std::nullopt, true},
        {"postgres://u:pa?ss@[::1/test",
         "end of string reached when looking for matching \"]\" in IPv6 host address in URI: \"{}\"\n",
         "postgres://u:pa?ss@[::1/test", std::nullopt, true},
        {"postgresql://127.0.0.1:1/db?passwor%64=S3cr3t&wordx", kNoSeparator, "wordx", std::nullopt, true},
        {"postgresql://127.0.0.1:1/db?application_name=x&password=S3cr3t&wordx", kNoSeparator, "wordx",
         std::nullopt, true},
        // The plain reading's "@" stands before the query, or the ":" is followed by no port.
        {"postgresql://u:1234/x@h/db?x=@y", kBadParameter, "x", std::nullopt, true},
        {"postgresql://u:p/a?b@h/db", kNoSeparator, "b@h/db", std::nullopt, true},
        // No password in either reading.
        {"postgresql://host:5432/db?x=@y", kBadParameter, "x", std::nullopt, false},
        {"dbname='a password=' sslmode=bad", "invalid sslmode value: \"{}\"\n", "bad", "", false},
        {"dbname='a password=' wordx", kNoEquals, "wordx", std::nullopt, false},
        {"dbname='a\\' password=x' wordx", kNoEquals, "wordx", std::nullopt, false},
        {"dbname=a\\ password=x wordx", kNoEquals, "wordx", std::nullopt, false},
        // An empty password is none: the texts libpq wrote there are no password's.
        {"sslmode=\\'\\' password=''", "invalid sslmode value: \"{}\"\n", "''", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dbname);
        ScopedEnv pgpassword("PGPASSWORD", nullptr);
        const auto message = [&](const std::string& quoted) {
            std::string text = c.message;
            return text.replace(text.find("{}"), 2, quoted);
        };
        EXPECT_EQ(LibpqsPassword(c.dbname), c.libpqs_password);
        std::unique_ptr<PGconn, decltype(&PQfinish)> alone(
            PQsetdbLogin("", "", nullptr, nullptr, c.dbname, "", ""), PQfinish);
        ASSERT_EQ(PQstatus(alone.get()), CONNECTION_BAD);
        EXPECT_EQ(PQerrorMessage(alone.get()), message(c.quoted));
        const std::string expected = message(c.hidden ? "********" : c.quoted);
        const Reported reported = ConnectAndWatch("", "", "", "", c.dbname);
        EXPECT_FALSE(reported.connected);
        EXPECT_EQ(reported.err, expected);
        EXPECT_EQ(reported.calls, std::vector<std::string>{expected});
        EXPECT_EQ(reported.record, ConnectionRecord(expected));
    }
}

// An explicit empty options='' counts as given, so PGOPTIONS does not; an explicit empty
// connect_timeout='' is libpq's to refuse, as libpq alone does, instead of connecting without a
// bound.
TEST(PgConnectEmptyValues, CountAsGiven) {
    quillet::SetOutput(nullptr);
    const PgLogin login;
    ScopedEnv pgoptions("PGOPTIONS", "-c application_name=from_env");
    const std::string db = test_support::ConninfoQuoted(login.dbname);
    {
        quillet::Logger logger;
        std::string err;
        auto handle = DBAccess::CreatePostgreSQL(login.host, login.port, login.user, login.password,
                                                 "dbname=" + db + " options=''", logger, &err);
        ASSERT_NE(handle, nullptr) << err;
        PgResult res;
        ASSERT_TRUE(handle->pg->Query("SHOW application_name", &res, &err)) << err;
        EXPECT_STREQ(PQgetvalue(res.get(), 0, 0), "");
        EXPECT_STREQ(PQparameterStatus(handle->pg->conn.get(), "DateStyle"), "ISO, MDY");
    }
    // Nor does a timeout libpq cannot read; the message is libpq's own.
    for (const char* env_timeout : {static_cast<const char*>(nullptr), "5"}) {
        for (const char* given : {"''", "abc", "5s", "99999999999"}) {
            SCOPED_TRACE(std::string("connect_timeout=") + given);
            ScopedEnv timeout("PGCONNECT_TIMEOUT", env_timeout);
            const std::string dbname = "dbname=" + db + " connect_timeout=" + given;
            std::unique_ptr<PGconn, decltype(&PQfinish)> alone(
                PQsetdbLogin(login.host.c_str(), login.port.c_str(), nullptr, nullptr, dbname.c_str(), login.user.c_str(),
                             login.password.c_str()),
                PQfinish);
            EXPECT_EQ(PQstatus(alone.get()), CONNECTION_BAD);
            quillet::Logger logger;
            std::string err;
            EXPECT_EQ(DBAccess::CreatePostgreSQL(login.host, login.port, login.user, login.password, dbname, logger, &err),
                      nullptr);
            EXPECT_EQ(err, PQerrorMessage(alone.get()));
            EXPECT_NE(err.find("for connection option \"connect_timeout\""), std::string::npos) << err;
        }
    }
}

}  // namespace
