#include <sqlite3.h>

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "backend.h"
#include "database/db_access.h"
#include "test_support.h"

namespace {

using test_support::LogCapture;
using test_support::PgLogin;

TEST(SqliteOpen, LogsTheOpeningAndTagsTheCallersLogger) {
    test_support::TempDir dir;
    quillet::Logger logger;
    LogCapture capture;
    std::string err = "untouched";
    auto db = DBAccess::CreateSQLite(dir.File("a.db3"), logger, &err);
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(err, "untouched");
    EXPECT_EQ(capture.Text(),
              "{\"c2\":\"db_sqlite\",\"msg\":\"not an error\",\"level\":\"info\",\"msg\":\"open db file\"}\n");
    EXPECT_EQ(logger.Text(), "{\"c2\":\"db_sqlite\",");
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
    EXPECT_EQ(db, nullptr);
    EXPECT_EQ(err, "unable to open database file");
    // SQLite's own log messages come first, through the log hook, then the opening record.
    const auto lines = capture.Lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines.back(), "{\"c2\":\"db_sqlite\",\"msg\":\"unable to open database file\",\"level\":\"info\","
                            "\"msg\":\"open db file\"}");
    bool hook_saw_it = false;
    for (const auto& line : lines) {
        hook_saw_it |= line.rfind("{\"c1\":\"ky\",\"c2\":\"db_sqlite\",\"c3\":\"sqlite\",\"error_code\":14,", 0) == 0;
    }
    EXPECT_TRUE(hook_saw_it) << capture.Text();
    // Without an error text the empty handle alone reports it.
    EXPECT_EQ(DBAccess::CreateSQLite(dir.File("no/such/dir/a.db3"), logger, nullptr), nullptr);
}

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
    LogCapture capture;
    sqlite3_log(0, "ignored");
    EXPECT_EQ(capture.Text(), "");
    sqlite3_log(SQLITE_BUSY, "database \"x\" is locked");
    EXPECT_EQ(capture.Text(),
              "{\"c1\":\"ky\",\"c2\":\"db_sqlite\",\"c3\":\"sqlite\",\"error_code\":5,"
              "\"msg\":\"database \\\"x\\\" is locked\",\"level\":\"warning\",\"msg\":\"sqlite\"}\n");
}

TEST(PgConnect, SuccessLogsTheConnectionRecord) {
    PgLogin login;
    quillet::Logger logger;
    LogCapture capture;
    std::string err = "untouched";
    auto db = DBAccess::CreatePostgreSQL(login.host, login.port, login.user, login.password, login.dbname,
                                         logger, &err);
    ASSERT_NE(db, nullptr) << err;
    EXPECT_EQ(err, "untouched");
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
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(15));
        // The connection record carries libpq's message.
        ASSERT_EQ(capture.Lines().size(), 1u);
        EXPECT_NE(capture.Lines()[0].find("\"level\":\"info\",\"msg\":\"db connection\"}"), std::string::npos);
        EXPECT_NE(capture.Lines()[0].find(c.expected_in_message), std::string::npos);
    }
}

TEST(PgConnect, ErrorCallbacksRunInKeyOrderWithTheMessage) {
    PgLogin login;
    quillet::Logger logger;
    auto db = DBAccess::CreatePostgreSQL(login.host, login.port, login.user, login.password, login.dbname, logger,
                                         nullptr);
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

class Execution : public BackendTest {};
INSTANTIATE_BACKENDS(Execution);

TEST_P(Execution, FailureFillsErrorAndSetsFlagSuccessLeavesThemAlone) {
    std::string err = "untouched";
    Exec("DROP TABLE IF EXISTS exec_test;");
    ASSERT_TRUE(Exec("CREATE TABLE exec_test (x INTEGER);", &err));
    EXPECT_EQ(err, "untouched");
    EXPECT_FALSE(failed());
    EXPECT_FALSE(Exec("CREATE TABLE exec_test (x INTEGER);", &err));
    EXPECT_NE(err.find("exec_test"), std::string::npos) << err;
    EXPECT_NE(err.find("already exists"), std::string::npos) << err;
    EXPECT_TRUE(failed());
    err = "untouched";
    EXPECT_TRUE(Exec("DROP TABLE exec_test;", &err));
    EXPECT_EQ(err, "untouched");
    EXPECT_TRUE(failed());  // success leaves the flag as it was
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
    if (!IsPg()) GTEST_SKIP() << "PostgreSQL only";
    PgConnection& pg = *db->pg;
    std::string err = "untouched";
    EXPECT_FALSE(pg.Exec("SELECT 1", &err));
    EXPECT_TRUE(pg.failed);
    PgResult res;
    pg.failed = false;
    EXPECT_FALSE(pg.Query("SET client_min_messages = warning", &res, &err));
    EXPECT_TRUE(pg.failed);
    EXPECT_FALSE(pg.Exec("", &err));
    EXPECT_TRUE(pg.Query("SELECT 41 + 1", &res, &err));
    EXPECT_STREQ(PQgetvalue(res.get(), 0, 0), "42");
}

struct TransactionCase {
    const char* name;
    std::vector<std::string> steps;  // "begin", "end", "ok" (a statement that succeeds), "fail"
    std::vector<bool> results;       // the result of each step
    bool failed_after;
    int rows_after;  // rows of tx_test at the end (each "ok" inserts one)
    std::vector<bool> pg_results = {};  // where PostgreSQL answers otherwise than SQLite
};

class TransactionRules : public BackendTest {
protected:
    bool Step(const std::string& step, std::string* err) {
        if (step == "begin") return db->BeginTransaction(err);
        if (step == "end") return db->EndTransaction(err);
        if (step == "ok") return Exec("INSERT INTO tx_test VALUES (1);", err);
        return Exec("INSERT INTO no_such_table VALUES (1);", err);
    }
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
    const TransactionCase cases[] = {
        {"commit", {"begin", "ok", "ok", "end"}, {true, true, true, true}, false, 2},
        {"rollback after failure", {"begin", "ok", "fail", "end"}, {true, true, false, false}, true, 0},
        {"failure before begin is forgotten", {"fail", "begin", "ok", "end"}, {false, true, true, true}, false, 1},
        {"failure after a block does not undo it", {"begin", "ok", "end", "fail"}, {true, true, true, false}, true, 1},
        {"end without begin after failure rolls back", {"fail", "end"}, {false, false}, true, 0},
        // SQLite refuses a commit outside a block; PostgreSQL only warns.
        {"end without begin", {"end"}, {false}, false, 0, {true}},
        // The second BEGIN fails (SQLite: nested block; PostgreSQL: aborted block), the flag stays set.
        {"a failed begin keeps the flag", {"begin", "ok", "fail", "begin", "end"}, {true, true, false, false, false},
         true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Exec("DROP TABLE IF EXISTS tx_test;");
        ASSERT_TRUE(Exec("CREATE TABLE tx_test (x INTEGER);"));
        failed() = false;
        for (size_t i = 0; i < c.steps.size(); ++i) {
            std::string err = "untouched";
            const bool r = Step(c.steps[i], &err);
            const auto& expected = IsPg() && !c.pg_results.empty() ? c.pg_results : c.results;
            EXPECT_EQ(r, expected[i]) << "step " << i << " (" << c.steps[i] << "): " << err;
            if (r) {
                // A successful statement leaves the error text alone; so does an end that rolled back.
                EXPECT_EQ(err, "untouched") << "step " << i;
            }
        }
        EXPECT_EQ(failed(), c.failed_after);
        EXPECT_EQ(Rows(), c.rows_after);
        Exec("ROLLBACK");
    }
    Exec("DROP TABLE IF EXISTS tx_test;");
}

TEST_P(TransactionRules, BlockRecordsNameTheirStatements) {
    LogCapture capture;
    ASSERT_TRUE(db->BeginTransaction(nullptr));
    ASSERT_TRUE(db->EndTransaction(nullptr));
    failed() = true;
    ASSERT_TRUE(db->BeginTransaction(nullptr));
    failed() = true;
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
        const std::string begin = "{\"c2\":\"db_sqlite\",\"level\":\"info\",\"msg\":\"begin transaction block\"}";
        EXPECT_EQ(lines[0], begin);
        EXPECT_EQ(lines[1], "{\"c2\":\"db_sqlite\",\"sql\":\"END TRANSACTION;\",\"level\":\"info\",\"msg\":\"transaction block finished\"}");
        EXPECT_EQ(lines[2], begin);
        EXPECT_EQ(lines[3], "{\"c2\":\"db_sqlite\",\"sql\":\"ROLLBACK;\",\"level\":\"info\",\"msg\":\"transaction block finished\"}");
    }
}

}  // namespace
