/*
 * Tests of the database access layer against SQLite and PostgreSQL. They cover opening and
 * connecting, the log record each operation writes, and how Exec and Query report an outcome
 * through their return value, the optional error text and a sticky failed flag. They check how
 * BeginTransaction and EndTransaction read that flag to commit or roll back. On the PostgreSQL
 * side they check that connections pin output styles, honour connect timeouts, send server notices
 * to the log and behave after the server drops them. The helpers at the top filter captured log
 * lines and record the rows handed to the SQLite row callback, and StderrCapture redirects
 * descriptor 2 to a file; the parameterised suites run once per backend through BackendTest.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "backend.h"
#include "database/db_access.h"
#include "test_postgres.h"
#include "test_support.h"

namespace {

using test_support::LogCapture;
using test_support::ConnectTestPostgreSQL;
using test_support::PgLogin;
using test_support::ScopedEnv;

// The log lines without SQLite's own warnings, which its log hook adds for failures.
std::vector<std::string> LayerLines(const LogCapture& capture) {
    std::vector<std::string> lines;
    for (const auto& line : capture.Lines()) {
        // A plain substring test: a line is dropped when it carries the marker field that SQLite's
        // hook records start with (see the prefix checked in
        // MissingDirectoryGivesEmptyHandleAndMessage), wherever in the line it appears.
        if (line.find("\"c1\":\"ky\"") == std::string::npos) lines.push_back(line);
    }
    return lines;
}

// One row as the row callback saw it: the column names once, then each text ("<null>" for NULL).
struct SeenRows {
    // Each entry is one row as "name=value" pairs joined by "|", for example
    // "i=1|r=0.30000000000000004|x=a|n=<null>".
    std::vector<std::string> seen;
    int calls_before_abort = -1;  // abort on that call; -1 never

    // Matches the sqlite3_exec row callback signature. It returns non-zero on the call whose row
    // count equals calls_before_abort: with 2, the second row returns 1 and the run stops. A count
    // never equals -1, so -1 never aborts.
    static int OnRow(void* arg, int count, char** values, char** names) {
        auto* self = static_cast<SeenRows*>(arg);
        std::string row;
        for (int i = 0; i < count; ++i) {
            // The separator goes before every column but the first, so a single-column row has no
            // "|".
            row += std::string(i ? "|" : "") + names[i] + "=" + (values[i] != nullptr ? values[i] : "<null>");
        }
        self->seen.push_back(row);
        return static_cast<int>(self->seen.size()) == self->calls_before_abort ? 1 : 0;
    }
};

TEST(SqliteOpen, LogsTheOpeningAndTagsTheCallersLogger) {
    test_support::TempDir dir;
    quillet::Logger logger;
    LogCapture capture;
    std::string err = "untouched";
    // A successful open leaves the error text as it was, writes one info record and adds the
    // backend's tag to the caller's logger, as the two text checks show.
    auto db = DBAccess::CreateSQLite(dir.File("a.db3"), logger, &err);
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(err, "untouched");
    EXPECT_EQ(capture.Text(),
              "{\"c2\":\"db_sqlite\",\"msg\":\"not an error\",\"level\":\"info\",\"msg\":\"open db file\"}\n");
    EXPECT_EQ(logger.Text(), "{\"c2\":\"db_sqlite\",");
    // Only the member for the opened backend is set; the other stays null, and a new handle starts
    // with the failed flag clear.
    EXPECT_NE(db->sqlite, nullptr);
    EXPECT_EQ(db->pg, nullptr);
    EXPECT_FALSE(db->sqlite->failed);
}

TEST(SqliteOpen, MissingDirectoryGivesEmptyHandleAndMessage) {
    test_support::TempDir dir;
    quillet::Logger logger;
    LogCapture capture;
    std::string err;
    auto db = DBAccess::CreateSQLite(dir.File("no/such/dir/a.db3"), logger, &err);
    // A path under missing directories fails to open, so the factory returns no handle and copies
    // SQLite's message into the error text.
    EXPECT_EQ(db, nullptr);
    EXPECT_EQ(err, "unable to open database file");
    // SQLite's own log messages come first, through the log hook, then the opening record.
    const auto lines = capture.Lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines.back(), "{\"c2\":\"db_sqlite\",\"msg\":\"unable to open database file\",\"level\":\"info\","
                            "\"msg\":\"open db file\"}");
    bool hook_saw_it = false;
    for (const auto& line : lines) {
        // rfind with position 0 is a starts-with test, so only records produced by the hook match,
        // not the layer's own record that repeats the message.
        hook_saw_it |= line.rfind("{\"c1\":\"ky\",\"c2\":\"db_sqlite\",\"c3\":\"sqlite\",\"error_code\":14,", 0) == 0;
    }
    EXPECT_TRUE(hook_saw_it) << capture.Text();
    // Without an error text the empty handle alone reports it.
    EXPECT_EQ(DBAccess::CreateSQLite(dir.File("no/such/dir/a.db3"), logger, nullptr), nullptr);
}

// A second open runs after SQLite has already been initialised by the first, and must still give a
// working connection.
TEST(SqliteOpen, SecondHandleInTheProcessStillOpens) {
    test_support::TempDir dir;
    quillet::Logger logger;
    auto a = DBAccess::CreateSQLite(dir.File("a.db3"), logger, nullptr);
    auto b = DBAccess::CreateSQLite(dir.File("b.db3"), logger, nullptr);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(b->sqlite->Exec("CREATE TABLE t (x INTEGER);", nullptr));
}

TEST(SqliteLogHook, WritesOneWarningRecordForNonZeroCodes) {
    test_support::TempDir dir;
    quillet::Logger logger;
    // Opening registers the hook, before SQLite initialises in this process.
    auto db = DBAccess::CreateSQLite(dir.File("a.db3"), logger, nullptr);
    ASSERT_NE(db, nullptr);
    // The capture starts after the open, so only the records of the two sqlite3_log calls below
    // can appear.
    LogCapture capture;
    sqlite3_log(0, "ignored");
    EXPECT_EQ(capture.Text(), "");
    // SQLITE_BUSY shows up as error_code 5. The quotes in the message come out backslash-escaped,
    // so the record stays valid JSON.
    sqlite3_log(SQLITE_BUSY, "database \"x\" is locked");
    EXPECT_EQ(capture.Text(),
              "{\"c1\":\"ky\",\"c2\":\"db_sqlite\",\"c3\":\"sqlite\",\"error_code\":5,"
              "\"msg\":\"database \\\"x\\\" is locked\",\"level\":\"warning\",\"msg\":\"sqlite\"}\n");
}

TEST(PgConnect, SuccessLogsTheConnectionRecord) {
    quillet::Logger logger;
    LogCapture capture;
    std::string err = "untouched";
    auto db = ConnectTestPostgreSQL(logger, &err);
    ASSERT_NE(db, nullptr) << err;
    EXPECT_EQ(err, "untouched");
    // On success the connection record carries an empty msg field; on failure that field holds
    // libpq's message.
    EXPECT_EQ(capture.Text(), "{\"c2\":\"db_postgres\",\"msg\":\"\",\"level\":\"info\",\"msg\":\"db connection\"}\n");
    EXPECT_EQ(logger.Text(), "{\"c2\":\"db_postgres\",");
    EXPECT_EQ(db->sqlite, nullptr);
}

TEST(PgConnect, RefusedLoginAndUnreachableServerGiveEmptyHandles) {
    PgLogin login;
    struct Case {
        std::string port, user, password;
        std::string expected_in_message;
    };
    // A wrong password and an unknown user produce the same libpq text, and port 1 on the test
    // host gives a refused connection.
    const std::vector<Case> cases = {
        {login.port, login.user, login.password + "-wrong", "password authentication failed"},
        {login.port, "no_such_user_x", "x", "password authentication failed"},
        {"1", login.user, login.password, "Connection refused"},
    };
    for (const auto& c : cases) {
        quillet::Logger logger;
        LogCapture capture;
        std::string err;
        const auto started = std::chrono::steady_clock::now();
        auto db = DBAccess::CreatePostgreSQL(login.host, c.port, c.user, c.password, login.dbname, logger, &err);
        EXPECT_EQ(db, nullptr);
        EXPECT_NE(err.find(c.expected_in_message), std::string::npos) << err;
        // Each failure must come back well inside 15 seconds, so none of these cases may wait out
        // a connect timeout.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(15));
        // The connection record carries libpq's message.
        ASSERT_EQ(capture.Lines().size(), 1u);
        EXPECT_NE(capture.Lines()[0].find("\"level\":\"info\",\"msg\":\"db connection\"}"), std::string::npos);
        EXPECT_NE(capture.Lines()[0].find(c.expected_in_message), std::string::npos);
    }
}

// Callbacks are registered out of order ("b" first) yet run by key, and each one receives the same
// text that lands in the error string.
TEST(PgConnect, ErrorCallbacksRunInKeyOrderWithTheMessage) {
    quillet::Logger logger;
    auto db = ConnectTestPostgreSQL(logger, nullptr);
    ASSERT_NE(db, nullptr);
    std::vector<std::string> calls;
    db->pg->error_callbacks["b"] = [&](const std::string& m) { calls.push_back("b:" + m); };
    db->pg->error_callbacks["a"] = [&](const std::string& m) { calls.push_back("a:" + m); };
    std::string err;
    EXPECT_FALSE(db->pg->Exec("SELEC 1", &err));
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0], "a:" + err);
    EXPECT_EQ(calls[1], "b:" + err);
    // A successful statement calls nothing.
    EXPECT_TRUE(db->pg->Exec("SET client_min_messages = warning", nullptr));
    EXPECT_EQ(calls.size(), 2u);
    // An empty entry throws out of the operation.
    db->pg->error_callbacks["c"] = nullptr;
    EXPECT_THROW(db->pg->Exec("SELEC 1", nullptr), std::bad_function_call);
}

// Exec, failed() and IsPg() come from BackendTest and act on the backend that the current
// instantiation selected.
class Execution : public BackendTest {};
INSTANTIATE_BACKENDS(Execution);

TEST_P(Execution, FailureFillsErrorAndSetsFlagSuccessLeavesThemAlone) {
    std::string err = "untouched";
    Exec("DROP TABLE IF EXISTS exec_test;");
    ASSERT_TRUE(Exec("CREATE TABLE exec_test (x INTEGER);", &err));
    EXPECT_EQ(err, "untouched");
    EXPECT_FALSE(failed());
    // The failed flag is sticky: a failure sets it, and nothing in Exec clears it again.
    EXPECT_FALSE(Exec("CREATE TABLE exec_test (x INTEGER);", &err));
    EXPECT_NE(err.find("exec_test"), std::string::npos) << err;
    EXPECT_NE(err.find("already exists"), std::string::npos) << err;
    EXPECT_TRUE(failed());
    err = "untouched";
    // Success leaves both the error text and the flag untouched, so earlier failures stay visible.
    EXPECT_TRUE(Exec("DROP TABLE exec_test;", &err));
    EXPECT_EQ(err, "untouched");
    EXPECT_TRUE(failed());  // success leaves the flag as it was
    // With no error pointer, failure is still reported through the return value.
    EXPECT_FALSE(Exec("no sql at all", nullptr));
}

TEST_P(Execution, StatementRecordsCarryTheStatementAndOutcome) {
    LogCapture capture;
    Exec("SELECT 1;");
    Exec("SELEC 1;");
    // SQLite's log hook adds its own warning record for the syntax error.
    std::vector<std::string> lines;
    for (const auto& line : capture.Lines()) {
        if (line.find("\"c1\":\"ky\"") == std::string::npos) lines.push_back(line);
    }
    ASSERT_EQ(lines.size(), 2u);
    // Through Exec, PostgreSQL expects a statement that returns no rows, so "SELECT 1;" counts as
    // a failure with an empty message but is still logged. SQLite records omit msg entirely on
    // success.
    if (IsPg()) {
        // Through Exec a row-returning statement is a failure with an empty message.
        EXPECT_EQ(lines[0], "{\"c2\":\"db_postgres\",\"sql\":\"SELECT 1;\",\"msg\":\"\",\"level\":\"info\",\"msg\":\"postgresql\"}");
        EXPECT_EQ(lines[1].rfind("{\"c2\":\"db_postgres\",\"sql\":\"SELEC 1;\",\"msg\":\"ERROR:  syntax error", 0), 0u)
            << lines[1];
        EXPECT_NE(lines[1].find("\",\"level\":\"info\",\"msg\":\"postgresql\"}"), std::string::npos);
    } else {
        EXPECT_EQ(lines[0], "{\"c2\":\"db_sqlite\",\"sql\":\"SELECT 1;\",\"level\":\"info\",\"msg\":\"execute sql\"}");
        EXPECT_EQ(lines[1], "{\"c2\":\"db_sqlite\",\"sql\":\"SELEC 1;\",\"msg\":\"near \\\"SELEC\\\": syntax error\","
                            "\"level\":\"info\",\"msg\":\"execute sql\"}");
    }
}

TEST_P(Execution, PgExpectsTheStatusOfItsOperation) {
    // Exec accepts only a no-rows command status and Query only a result with rows. A mismatch
    // sets failed just as a server error does.
    if (!IsPg()) GTEST_SKIP() << "the statuses of libpq's results";
    PgConnection& pg = *db->pg;
    std::string err = "untouched";
    EXPECT_FALSE(pg.Exec("SELECT 1", &err));
    EXPECT_TRUE(pg.failed);
    PgResult res;
    // The flag is cleared so that the next line shows a Query given a command, rather than a
    // row-returning statement, setting it again.
    pg.failed = false;
    EXPECT_FALSE(pg.Query("SET client_min_messages = warning", &res, &err));
    EXPECT_TRUE(pg.failed);
    // An empty statement also fails Exec, since libpq reports it with its own empty-query status
    // rather than a command status.
    EXPECT_FALSE(pg.Exec("", &err));
    EXPECT_TRUE(pg.Query("SELECT 41 + 1", &res, &err));
    EXPECT_STREQ(PQgetvalue(res.get(), 0, 0), "42");
}

// One row of the table in FlagDecidesHowABlockEnds; results and steps are indexed together.
struct TransactionCase {
    const char* name;
    std::vector<std::string> steps;  // "begin", "end", "ok" (a statement that succeeds), "fail"
    std::vector<bool> results;       // the result of each step
    bool failed_after;
    int rows_after;  // rows of tx_test at the end (each "ok" inserts one)
    // This list replaces results only when the backend's CommitsOutsideABlock() holds and the list
    // is non-empty.
    std::vector<bool> commit_outside_block = {};  // the results where a COMMIT outside a block succeeds
};

class TransactionRules : public BackendTest {
protected:
    // "fail" inserts into a table that does not exist, which fails on both backends and sets the
    // failed flag.
    bool Step(const std::string& step, std::string* err) {
        if (step == "begin") return db->BeginTransaction(err);
        if (step == "end") return db->EndTransaction(err);
        if (step == "ok") return Exec("INSERT INTO tx_test VALUES (1);", err);
        return Exec("INSERT INTO no_such_table VALUES (1);", err);
    }
    // Gives -1 if the count query fails. The SQLite path passes a captureless lambda, which
    // converts to the C callback pointer, and writes through arg into n.
    int Rows() {
        int n = -1;
        if (IsPg()) {
            PgResult res;
            if (db->pg->Query("SELECT count(*) FROM tx_test", &res, nullptr)) n = std::atoi(PQgetvalue(res.get(), 0, 0));
        } else {
            db->sqlite->Exec("SELECT count(*) FROM tx_test;",
                             [](void* arg, int, char** argv, char**) {
                                 *static_cast<int*>(arg) = std::atoi(argv[0]);
                                 return 0;
                             },
                             &n, nullptr);
        }
        return n;
    }
};
INSTANTIATE_BACKENDS(TransactionRules);

TEST_P(TransactionRules, FlagDecidesHowABlockEnds) {
    // Trace of "rollback after failure": begin succeeds, the insert succeeds, the failing insert
    // sets the flag, and end sees the flag, rolls back and returns false, leaving 0 rows and the
    // flag set. "failure before begin is forgotten" ends with the flag clear, so a successful
    // begin resets it. A begin that fails leaves it set.
    const TransactionCase cases[] = {
        {"commit", {"begin", "ok", "ok", "end"}, {true, true, true, true}, false, 2},
        {"rollback after failure", {"begin", "ok", "fail", "end"}, {true, true, false, false}, true, 0},
        {"failure before begin is forgotten", {"fail", "begin", "ok", "end"}, {false, true, true, true}, false, 1},
        {"failure after a block does not undo it", {"begin", "ok", "end", "fail"}, {true, true, true, false}, true, 1},
        {"end without begin after failure rolls back", {"fail", "end"}, {false, false}, true, 0},
        {"end without begin", {"end"}, {false}, false, 0, {true}},
        // The second BEGIN fails (SQLite: nested block; PostgreSQL: aborted block), the flag stays set.
        {"a failed begin keeps the flag", {"begin", "ok", "fail", "begin", "end"}, {true, true, false, false, false},
         true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Exec("DROP TABLE IF EXISTS tx_test;");
        ASSERT_TRUE(Exec("CREATE TABLE tx_test (x INTEGER);"));
        // failed() belongs to the fixture's handle and survives between cases, so each case starts
        // from a clear flag.
        failed() = false;
        for (size_t i = 0; i < c.steps.size(); ++i) {
            std::string err = "untouched";
            const bool r = Step(c.steps[i], &err);
            // Picks the backend-specific expectations for "end without begin", where a COMMIT with
            // no open block may succeed.
            const auto& expected = CommitsOutsideABlock() && !c.commit_outside_block.empty() ? c.commit_outside_block : c.results;
            EXPECT_EQ(r, expected[i]) << "step " << i << " (" << c.steps[i] << "): " << err;
            if (r) {
                // A successful statement leaves the error text alone; so does an end that rolled back.
                EXPECT_EQ(err, "untouched") << "step " << i;
            }
        }
        EXPECT_EQ(failed(), c.failed_after);
        EXPECT_EQ(Rows(), c.rows_after);
        // Closes any block a case left open so the next case starts outside one. Its own failure
        // when no block is open is ignored.
        Exec("ROLLBACK");
    }
    Exec("DROP TABLE IF EXISTS tx_test;");
}

TEST_P(TransactionRules, BlockRecordsNameTheirStatements) {
    LogCapture capture;
    ASSERT_TRUE(db->BeginTransaction(nullptr));
    ASSERT_TRUE(db->EndTransaction(nullptr));
    // The flag is set before BeginTransaction to show that a successful begin still writes the
    // same record. Setting it again before the end makes the end roll back.
    failed() = true;
    ASSERT_TRUE(db->BeginTransaction(nullptr));
    failed() = true;
    // A rolled-back end returns false and logs ROLLBACK in place of the commit statement.
    EXPECT_FALSE(db->EndTransaction(nullptr));
    const auto lines = capture.Lines();
    ASSERT_EQ(lines.size(), 4u);
    if (IsPg()) {
        const std::string begin =
            "{\"c2\":\"db_postgres\",\"sql\":\"BEGIN TRANSACTION\",\"msg\":\"\",\"level\":\"info\",\"msg\":\"begin transaction block\"}";
        EXPECT_EQ(lines[0], begin);
        EXPECT_EQ(lines[1], "{\"c2\":\"db_postgres\",\"sql\":\"COMMIT\",\"msg\":\"\",\"level\":\"info\",\"msg\":\"transaction block finished\"}");
        EXPECT_EQ(lines[2], begin);
        EXPECT_EQ(lines[3], "{\"c2\":\"db_postgres\",\"sql\":\"ROLLBACK\",\"msg\":\"\",\"level\":\"info\",\"msg\":\"transaction block finished\"}");
    } else {
        // SQLite's begin record carries no sql field, unlike PostgreSQL's, which names BEGIN
        // TRANSACTION.
        const std::string begin = "{\"c2\":\"db_sqlite\",\"level\":\"info\",\"msg\":\"begin transaction block\"}";
        EXPECT_EQ(lines[0], begin);
        EXPECT_EQ(lines[1], "{\"c2\":\"db_sqlite\",\"sql\":\"END TRANSACTION;\",\"level\":\"info\",\"msg\":\"transaction block finished\"}");
        EXPECT_EQ(lines[2], begin);
        EXPECT_EQ(lines[3], "{\"c2\":\"db_sqlite\",\"sql\":\"ROLLBACK;\",\"level\":\"info\",\"msg\":\"transaction block finished\"}");
    }
}

// sqlite3_exec would call the callback once with no row for an empty result under this pragma;
// the row readers take every call for a row, so an empty result calls nothing.
TEST(SqliteExec, AnEmptyResultCallsNothingWhateverThePragmaSays) {
    test_support::TempDir dir;
    quillet::Logger logger;
    auto db = DBAccess::CreateSQLite(dir.File("a.db3"), logger, nullptr);
    ASSERT_NE(db, nullptr);
    SqliteConnection& s = *db->sqlite;
    ASSERT_TRUE(s.Exec("PRAGMA empty_result_callbacks = ON; CREATE TABLE t (i INTEGER);", nullptr));
    SeenRows rows;
    std::string err;
    EXPECT_TRUE(s.Exec("SELECT i FROM t;", &SeenRows::OnRow, &rows, &err)) << err;
    EXPECT_TRUE(rows.seen.empty());
}

TEST(SqliteExec, KeepsTheRowCallbackContractAndHandsRealsOverExactly) {
    test_support::TempDir dir;
    quillet::Logger logger;
    auto db = DBAccess::CreateSQLite(dir.File("a.db3"), logger, nullptr);
    ASSERT_NE(db, nullptr);
    SqliteConnection& s = *db->sqlite;
    // 1e308 * 10 overflows to infinity, which the readers print as "Inf". The other values check
    // the shortest round-trip digits and the ".0" added to whole reals (2.0, 1.0e-300).
    ASSERT_TRUE(s.Exec("CREATE TABLE t (i INTEGER, r REAL, x TEXT, n);"
                       "INSERT INTO t VALUES (1, 0.30000000000000004, 'a', NULL), (2, 1.7976931348623157e308, 'b', 2.5),"
                       " (3, 1e308 * 10, '', -0.1), (4, 2.0, 'd', 1e-300);",
                       nullptr));
    struct Case {
        const char* what;
        std::string sql;
        int abort_on;
        bool ok;
        std::vector<std::string> rows;
        std::string err;
    };
    // For abort_on 2 the callback answers 1 on the second row, so Exec returns false with "query
    // aborted" and the trailing "SELECT 5" never runs.
    const std::vector<Case> cases = {
        {"every row, NULL as a null pointer, REAL in SQLite's notation with the digits it needs",
         "SELECT * FROM t ORDER BY i;",
         -1,
         true,
         {"i=1|r=0.30000000000000004|x=a|n=<null>", "i=2|r=1.7976931348623157e+308|x=b|n=2.5",
          "i=3|r=Inf|x=|n=-0.1", "i=4|r=2.0|x=d|n=1.0e-300"},
         ""},
        {"each statement with its own names; white space and comments between them",
         "  SELECT 1 AS a;\n -- between\n SELECT 'two' AS b, NULL AS c ;  ",
         -1,
         true,
         {"a=1", "b=two|c=<null>"},
         ""},
        {"a negative zero keeps its sign, which SQLite's own text drops", "SELECT -0.0 AS z, 0.0 AS p;", -1, true,
         {"z=-0.0|p=0.0"}, ""},
        {"a statement without rows calls nothing", "UPDATE t SET x = x WHERE i > 100;", -1, true, {}, ""},
        {"a non-zero answer aborts the run", "SELECT i FROM t ORDER BY i; SELECT 5;", 2, false, {"i=1", "i=2"},
         "query aborted"},
        {"a failing statement stops the run after the earlier ones", "SELECT 7 AS a; SELEC 8; SELECT 9;", -1, false,
         {"a=7"}, "near \"SELEC\": syntax error"},
        {"a failure while stepping", "SELECT i FROM t WHERE i = 1; INSERT INTO nowhere VALUES (1);", -1, false,
         {"i=1"}, "no such table: nowhere"},
        {"a NUL ends the text between statements, as it ends a C text",
         std::string("SELECT 1 AS a;\0SELECT 2 AS b;", 29), -1, true, {"a=1"}, ""},
        {"and inside a statement", std::string("SELECT 3 AS c\0, 4 AS d;", 23), -1, true, {"c=3"}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SeenRows rows;
        rows.calls_before_abort = c.abort_on;
        // The flag is sticky, so it is cleared for each case. The check below shows that an abort
        // sets it like any other failure.
        s.failed = false;
        std::string err = "untouched";
        EXPECT_EQ(s.Exec(c.sql, &SeenRows::OnRow, &rows, &err), c.ok);
        EXPECT_EQ(rows.seen, c.rows);
        // The error text changes only on failure; success leaves "untouched" in place.
        EXPECT_EQ(err, c.ok ? "untouched" : c.err);
        EXPECT_EQ(s.failed, !c.ok);
    }
}

// A commit refused because another connection holds a read lock leaves SQLite inside the block;
// the handle must not stay there.
TEST(SqliteBlocks, ACommitRefusedForALockRollsTheBlockBack) {
    test_support::TempDir dir;
    quillet::Logger logger;
    auto writer = DBAccess::CreateSQLite(dir.File("a.db3"), logger, nullptr);
    // Two handles on the same file stand for separate connections that compete for SQLite's file
    // locks.
    auto reader = DBAccess::CreateSQLite(dir.File("a.db3"), logger, nullptr);
    ASSERT_NE(writer, nullptr);
    ASSERT_NE(reader, nullptr);
    ASSERT_TRUE(writer->sqlite->Exec("CREATE TABLE t (x INTEGER);", nullptr));
    ASSERT_TRUE(writer->BeginTransaction(nullptr));
    ASSERT_TRUE(writer->sqlite->Exec("INSERT INTO t VALUES (1);", nullptr));
    ASSERT_TRUE(reader->BeginTransaction(nullptr));
    // A deferred block takes its shared lock at the first read, so from here on the writer cannot
    // commit.
    ASSERT_TRUE(reader->sqlite->Exec("SELECT count(*) FROM t;", nullptr));  // holds a shared lock

    LogCapture capture;
    std::string err = "untouched";
    EXPECT_FALSE(writer->EndTransaction(&err));
    EXPECT_EQ(err, "database is locked");
    // The refused commit fills the error text but leaves the failed flag clear.
    EXPECT_FALSE(writer->sqlite->failed);
    // sqlite3_get_autocommit returns non-zero outside a block, so this confirms that the layer's
    // ROLLBACK ran after the refused END.
    EXPECT_NE(sqlite3_get_autocommit(writer->sqlite->db.get()), 0) << "still inside the block";
    EXPECT_EQ(LayerLines(capture),
              (std::vector<std::string>{
                  "{\"c2\":\"db_sqlite\",\"sql\":\"END TRANSACTION;\",\"msg\":\"database is locked\",\"level\":\"info\","
                  "\"msg\":\"transaction block finished\"}",
                  "{\"c2\":\"db_sqlite\",\"sql\":\"ROLLBACK;\",\"level\":\"info\",\"msg\":\"transaction block finished\"}"}));

    // The next statement outside any block is committed on its own.
    ASSERT_TRUE(reader->EndTransaction(nullptr));
    ASSERT_TRUE(writer->sqlite->Exec("INSERT INTO t VALUES (2);", nullptr));
    writer.reset();
    SeenRows rows;
    // Only x=2 is present, which proves that the row inserted inside the refused block was rolled
    // back.
    ASSERT_TRUE(reader->sqlite->Exec("SELECT x FROM t;", &SeenRows::OnRow, &rows, nullptr));
    EXPECT_EQ(rows.seen, (std::vector<std::string>{"x=2"}));
}

// The tests' own database with server-side settings of its own (date style, float digits and
// client encoding), made by scripts/start-postgres.sh; no one else uses it and the tests only read
// it, so the settings of the login the tests run as are never changed.
constexpr char kStylesDatabase[] = "server_test_styles";

// Session settings from the environment or the server must not change what is read; the
// pinning takes no statement of its own.
TEST(PgConnect, PinsTheOutputStylesTheReadersRelyOn) {
    // Log output is discarded for this test; LogCapture below still collects records.
    quillet::SetOutput(nullptr);
    const PgLogin login;
    // libpq alone shows the styles database's own settings, so that the layer has them to win over.
    std::string styles_missing;
    {
        ScopedEnv date_style("PGDATESTYLE", nullptr);
        ScopedEnv options("PGOPTIONS", nullptr);
        ScopedEnv encoding("PGCLIENTENCODING", nullptr);
        std::unique_ptr<PGconn, decltype(&PQfinish)> alone(
            PQsetdbLogin(login.host.c_str(), login.port.c_str(), nullptr, nullptr, kStylesDatabase, login.user.c_str(),
                         login.password.c_str()),
            PQfinish);
        if (PQstatus(alone.get()) != CONNECTION_OK) {
            styles_missing = PQerrorMessage(alone.get());
        } else {
            EXPECT_STREQ(PQparameterStatus(alone.get(), "DateStyle"), "Postgres, DMY");
            EXPECT_STREQ(PQparameterStatus(alone.get(), "client_encoding"), "LATIN1");
            PgResult res(PQexec(alone.get(), "SHOW extra_float_digits"));
            ASSERT_EQ(PQresultStatus(res.get()), PGRES_TUPLES_OK) << PQerrorMessage(alone.get());
            EXPECT_STREQ(PQgetvalue(res.get(), 0, 0), "-15");
        }
    }
    // These conflicting values stay set for the rest of the test. The layer has to override them
    // without touching the environment itself.
    ScopedEnv date_style("PGDATESTYLE", "SQL, DMY");
    ScopedEnv options("PGOPTIONS", "-c extra_float_digits=0 -c DateStyle=German -c application_name=kept");
    ScopedEnv encoding("PGCLIENTENCODING", "LATIN1");

    std::vector<std::string> databases = {login.dbname};
    if (styles_missing.empty()) databases.push_back(kStylesDatabase);
    for (const std::string& dbname : databases) {
        SCOPED_TRACE("database " + dbname);
        quillet::Logger logger;
        std::string err;
        LogCapture capture;
        auto db = DBAccess::CreatePostgreSQL(login.host, login.port, login.user, login.password, dbname, logger, &err);
        ASSERT_NE(db, nullptr) << err;
        // Exactly one record means the pinning issues no extra logged statement.
        EXPECT_EQ(capture.Lines().size(), 1u) << capture.Text();
        EXPECT_STREQ(std::getenv("PGDATESTYLE"), "SQL, DMY");  // the caller's environment is left as it was
        PGconn* conn = db->pg->conn.get();
        // DateStyle and client_encoding come back pinned, while application_name from PGOPTIONS
        // survives, so only the styles the readers rely on are overridden.
        EXPECT_STREQ(PQparameterStatus(conn, "DateStyle"), "ISO, MDY");
        EXPECT_STREQ(PQparameterStatus(conn, "client_encoding"), "UTF8");
        EXPECT_STREQ(PQparameterStatus(conn, "application_name"), "kept");  // the environment's other options stay
        PgResult res;
        // Dates must read back in ISO form, the float sum with full round-trip digits despite
        // extra_float_digits 0 or -15, and non-ASCII text unchanged despite LATIN1 being
        // requested.
        ASSERT_TRUE(db->pg->Query("SELECT DATE '2022-07-31', TIMESTAMP '2021-12-28 20:55:19.273241', "
                                  "0.1::float8 + 0.2::float8, '中文'::text",
                                  &res, &err))
            << err;
        EXPECT_STREQ(PQgetvalue(res.get(), 0, 0), "2022-07-31");
        EXPECT_STREQ(PQgetvalue(res.get(), 0, 1), "2021-12-28 20:55:19.273241");
        EXPECT_STREQ(PQgetvalue(res.get(), 0, 2), "0.30000000000000004");
        EXPECT_STREQ(PQgetvalue(res.get(), 0, 3), "中文");
        EXPECT_FALSE(db->pg->failed);
    }
    if (!styles_missing.empty()) {
        GTEST_SKIP() << "server-side settings not checked: the tests' database " << kStylesDatabase
                     << ", which scripts/start-postgres.sh makes when run as root or postgres, cannot be reached: "
                     << styles_missing;
    }
}

// A server that takes the connection and never answers is given up when the connect timeout runs
// out: the one PGCONNECT_TIMEOUT, a service or a connection string gives, or the layer's own ten
// seconds when none is given.
TEST(PgConnect, ASilentServerIsGivenUpAfterTheTimeout) {
    // A listener that never accepts: the kernel completes the handshake, nobody answers.
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    // The zeroed address has port 0, so bind lets the kernel choose a port, and getsockname reads
    // the chosen port back.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 8), 0);
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::string port = std::to_string(ntohs(address.sin_port));
    // A service with a timeout of its own, for the cases that name it.
    test_support::TempDir dir;
    // A service whose connect_timeout is 2, found through PGSERVICEFILE, for the cases that set
    // PGSERVICE.
    std::ofstream(dir.File("pg_service.conf")) << "[silent_timeout]\nconnect_timeout=2\n";
    ScopedEnv service_file("PGSERVICEFILE", dir.File("pg_service.conf").c_str());
    struct Case {
        const char* timeout;  // PGCONNECT_TIMEOUT, null for none
        int at_least, below;  // seconds
        const char* service = nullptr;  // PGSERVICE, null for none
        const char* string_timeout = nullptr;  // the connect_timeout of a connection string as the database name
    };
    // libpq takes a timeout of 1 as 2 seconds.
    for (const Case& c : {Case{nullptr, 9, 30}, Case{"2", 1, 8}, Case{"1", 2, 8}, Case{nullptr, 1, 8, "silent_timeout"},
                          Case{"20", 1, 8, "silent_timeout"}, Case{nullptr, 1, 8, nullptr, "2"}}) {
        SCOPED_TRACE(std::string(c.timeout ? c.timeout : "no PGCONNECT_TIMEOUT") + ", service " +
                     (c.service ? c.service : "none") + ", string timeout " +
                     (c.string_timeout ? c.string_timeout : "none"));
        ScopedEnv timeout("PGCONNECT_TIMEOUT", c.timeout);
        ScopedEnv service("PGSERVICE", c.service);
        quillet::Logger logger;
        PgLogin login;
        // For the last case the database name is a whole connection string; ConninfoQuoted quotes
        // the real name inside it and connect_timeout=2 rides along.
        const std::string dbname = c.string_timeout != nullptr
                                       ? "dbname=" + test_support::ConninfoQuoted(login.dbname) +
                                             " connect_timeout=" + c.string_timeout
                                       : login.dbname;
        std::string err;
        const auto started = std::chrono::steady_clock::now();
        auto db = DBAccess::CreatePostgreSQL("127.0.0.1", port, login.user, login.password, dbname, logger, &err);
        const auto took = std::chrono::steady_clock::now() - started;
        EXPECT_EQ(db, nullptr);
        EXPECT_NE(err.find("timeout expired"), std::string::npos) << err;
        EXPECT_GE(took, std::chrono::seconds(c.at_least));
        EXPECT_LT(took, std::chrono::seconds(c.below));
    }
    // The listener stays open across all cases, so every connect reaches a peer that never
    // answers.
    close(listener);
}

// What the process writes to standard error while alive, read back afterwards.
class StderrCapture {
public:
    // stderr is flushed first so pending output reaches the real descriptor. The original
    // descriptor 2 is saved and the file is duplicated onto 2; the extra descriptor is closed
    // because 2 now refers to the file.
    StderrCapture() {
        std::fflush(stderr);
        saved_ = dup(2);
        const int file = open(dir_.File("stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(file, 2);
        close(file);
    }
    ~StderrCapture() { Stop(); }

    // Stop runs before reading, so everything written is in the file and restored; calling Text
    // again only rereads it.
    std::string Text() {
        Stop();
        std::ifstream in(dir_.File("stderr"));
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

private:
    void Stop() {
        // saved_ of -1 marks a capture already stopped, so the destructor after Text does nothing.
        if (saved_ < 0) return;
        std::fflush(stderr);
        dup2(saved_, 2);
        close(saved_);
        saved_ = -1;
    }

    test_support::TempDir dir_;
    int saved_ = -1;
};

TEST(PgNotices, GoToTheBackEndsLogNotToStandardError) {
    quillet::Logger logger;
    std::string err;
    auto db = ConnectTestPostgreSQL(logger, &err);
    ASSERT_NE(db, nullptr) << err;
    {
        LogCapture capture;
        // Dropping a missing table with IF EXISTS succeeds but makes the server send a NOTICE. It
        // is logged as a warning record ahead of the statement's own record.
        ASSERT_TRUE(db->pg->Exec("DROP TABLE IF EXISTS \"no such table\"", &err)) << err;
        EXPECT_EQ(capture.Lines(),
                  (std::vector<std::string>{
                      "{\"c2\":\"db_postgres\",\"level\":\"warning\",\"msg\":\"NOTICE:  table \\\"no such table\\\" does "
                      "not exist, skipping\"}",
                      "{\"c2\":\"db_postgres\",\"sql\":\"DROP TABLE IF EXISTS \\\"no such table\\\"\",\"msg\":\"\","
                      "\"level\":\"info\",\"msg\":\"postgresql\"}"}));
    }
    // With the log discarded nothing reaches standard error either.
    quillet::SetOutput(nullptr);
    StderrCapture stderr_text;
    db->pg->Exec("DROP TABLE IF EXISTS \"no such table\"", nullptr);
    EXPECT_EQ(stderr_text.Text(), "");
}

// Notices the server sends while the connect runs (a session of its own that asks for every
// debug message, with and without the pinning statement that PGDATESTYLE calls for) go to the log
// before the connection record, and none to standard error.
TEST(PgNotices, ThoseOfTheConnectGoToTheLogToo) {
    const PgLogin login;
    // The options string asks the server for debug messages from the start of the session, so
    // notices arrive during the connect itself.
    const std::string dbname =
        "dbname=" + test_support::ConninfoQuoted(login.dbname) + " options='-c client_min_messages=debug5'";
    for (const char* date_style : {static_cast<const char*>(nullptr), "SQL, DMY"}) {
        SCOPED_TRACE(std::string("PGDATESTYLE ") + (date_style ? date_style : "unset"));
        ScopedEnv pgdatestyle("PGDATESTYLE", date_style);
        quillet::Logger logger;
        std::string err;
        std::shared_ptr<DBAccess> db;
        std::vector<std::string> lines;
        // Created before the log capture and the connect, so anything the connect prints to
        // standard error is caught.
        StderrCapture stderr_text;
        {
            LogCapture capture;
            db = DBAccess::CreatePostgreSQL(login.host, login.port, login.user, login.password, dbname, logger, &err);
            // The lines are copied inside the scope, before the capture ends.
            lines = capture.Lines();
        }
        EXPECT_EQ(stderr_text.Text(), "");
        ASSERT_NE(db, nullptr) << err;
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines.back(), "{\"c2\":\"db_postgres\",\"msg\":\"\",\"level\":\"info\",\"msg\":\"db connection\"}");
        // Every line but the last must be a DEBUG notice logged as a warning; the last is the
        // connection record.
        for (size_t i = 0; i + 1 < lines.size(); ++i) {
            EXPECT_EQ(lines[i].rfind("{\"c2\":\"db_postgres\",\"level\":\"warning\",\"msg\":\"DEBUG:  ", 0), 0u) << lines[i];
        }
        EXPECT_STREQ(PQparameterStatus(db->pg->conn.get(), "DateStyle"), "ISO, MDY");
    }
}

// A connection the server ends: statements, a block and its end fail with a clear text, nothing
// of the block is committed, and nothing reconnects.
TEST(PgLostConnection, FailsCleanlyAndCommitsNothing) {
    // Discards the log; the second connection is the one terminated, while admin stays usable to
    // check the table.
    quillet::SetOutput(nullptr);
    quillet::Logger admin_logger, logger;
    std::string err;
    auto admin = ConnectTestPostgreSQL(admin_logger, &err);
    auto db = ConnectTestPostgreSQL(logger, &err);
    ASSERT_NE(admin, nullptr) << err;
    ASSERT_NE(db, nullptr) << err;
    admin->pg->Exec("DROP TABLE IF EXISTS lost_test", nullptr);
    ASSERT_TRUE(admin->pg->Exec("CREATE TABLE lost_test (x integer)", &err)) << err;
    ASSERT_TRUE(db->BeginTransaction(&err)) << err;
    ASSERT_TRUE(db->pg->Exec("INSERT INTO lost_test VALUES (1)", &err)) << err;
    const std::string pid = std::to_string(PQbackendPID(db->pg->conn.get()));
    PgResult res;
    // The second argument makes pg_terminate_backend wait up to 5000 milliseconds for the backend
    // to go, and "t" confirms that it went.
    ASSERT_TRUE(admin->pg->Query("SELECT pg_terminate_backend(" + pid + ", 5000)", &res, &err)) << err;
    ASSERT_STREQ(PQgetvalue(res.get(), 0, 0), "t");

    // The first statement learns of the loss from the server's last words.
    err.clear();
    // The first statement after the loss fails with the server's message and sets the flag.
    EXPECT_FALSE(db->pg->Exec("INSERT INTO lost_test VALUES (2)", &err));
    EXPECT_FALSE(err.empty());
    EXPECT_TRUE(db->pg->failed);
    // Afterwards libpq gives no result; the connection's message says why, in the record too.
    LogCapture capture;
    err.clear();
    EXPECT_FALSE(db->pg->Exec("INSERT INTO lost_test VALUES (3)", &err));
    // The trailing newline of libpq's message is kept both in the error text and in the record.
    EXPECT_EQ(err, "no connection to the server\n");
    EXPECT_EQ(capture.Lines(),
              (std::vector<std::string>{"{\"c2\":\"db_postgres\",\"sql\":\"INSERT INTO lost_test VALUES (3)\","
                                        "\"msg\":\"no connection to the server\\n\",\"level\":\"info\",\"msg\":\"postgresql\"}"}));
    err.clear();
    EXPECT_FALSE(db->EndTransaction(&err));
    EXPECT_EQ(err, "no connection to the server\n");
    err.clear();
    EXPECT_FALSE(db->BeginTransaction(&err));
    EXPECT_EQ(err, "no connection to the server\n");
    // CONNECTION_BAD after the block calls shows that no operation reconnected.
    EXPECT_EQ(PQstatus(db->pg->conn.get()), CONNECTION_BAD);

    ASSERT_TRUE(admin->pg->Query("SELECT count(*) FROM lost_test", &res, &err)) << err;
    // A count of 0 proves the insert made inside the block was never committed.
    EXPECT_STREQ(PQgetvalue(res.get(), 0, 0), "0");
    admin->pg->Exec("DROP TABLE IF EXISTS lost_test", nullptr);
}

}  // namespace
