// PostgreSQL sessions lost in the middle: a backend the server ends (pg_terminate_backend from a
// second connection, the idle-in-transaction timeout) and a stream cut right after a statement
// reached the server (a proxy of the tests' own). The error says what libpq knows, a statement
// that never went out is logged with the reason, and one that may have taken effect says so.
#include <libpq-fe.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "database/db_access.h"
#include "database/record.h"
#include "pg_loopback.h"
#include "test_postgres.h"
#include "test_support.h"

namespace {

using test_support::ConnectTestPostgreSQL;
using test_support::LogCapture;
using test_support::PgLogin;

struct LostRow {
    int64_t id = -1;
    std::string note;

    static constexpr const char* table_name = "PgLostRows";

    template <class Ar>
    void VisitFields(Ar& ar) {
        ar.Visit(Field<std::string>("note", note));
    }
};

constexpr char kClosed[] =
    "server closed the connection unexpectedly\n\tThis probably means the server terminated abnormally\n\tbefore or "
    "while processing the request.\n";
constexpr char kOutcomeUnknown[] =
    "the connection was lost after the statement was sent: whether it took effect is unknown\n";

// A text as the log writes it inside a JSON string.
std::string InJson(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else {
            if (c == '"' || c == '\\') out += '\\';
            out += c;
        }
    }
    return out;
}

std::string StatementRecord(const std::string& sql, const std::string& msg) {
    return "{\"c2\":\"db_postgres\",\"sql\":\"" + InJson(sql) + "\",\"msg\":\"" + InJson(msg) +
           "\",\"level\":\"info\",\"msg\":\"postgresql\"}";
}

class PgLostSession : public testing::Test {
protected:
    void SetUp() override {
        quillet::SetOutput(nullptr);
        admin = ConnectTestPostgreSQL(admin_logger, &err);
        ASSERT_NE(admin, nullptr) << err;
        admin->DropTable<LostRow>(nullptr);
        ASSERT_TRUE(admin->CreateTable<LostRow>(&err)) << err;
    }
    void TearDown() override {
        if (admin) admin->DropTable<LostRow>(nullptr);
    }

    // The notes of the stored rows, as another session sees them.
    std::vector<std::string> StoredNotes() {
        std::vector<std::string> notes;
        for (const LostRow& row : admin->Select<LostRow>(&err)) notes.push_back(row.note);
        return notes;
    }
    // Waits until the server has no backend `pid` any more.
    void WaitUntilGone(int pid) {
        for (int i = 0; i < 200; ++i) {
            PgResult res;
            ASSERT_TRUE(admin->pg->Query("SELECT count(*) FROM pg_stat_activity WHERE pid = " + std::to_string(pid),
                                         &res, &err))
                << err;
            if (std::atoi(PQgetvalue(res.get(), 0, 0)) == 0) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        FAIL() << "backend " << pid << " is still there";
    }

    quillet::Logger admin_logger;
    std::string err;
    std::shared_ptr<DBAccess> admin;
};

// A backend ended by the server inside a block: the statement that finds out gets libpq's whole
// message, the server's reason first (as psql prints it), and is told its outcome is unknown; its
// record keeps the result's own text. The statements after it never go out: their error and
// their record say "no connection to the server". Nothing of the block is stored.
TEST_F(PgLostSession, AnEndedBackendSaysWhy) {
    struct Case {
        const char* reason;
        std::function<void(DBAccess& db)> end;  // ends the session's backend, inside its block
    };
    const Case cases[] = {
        {"administrator command",
         [&](DBAccess& db) {
             PgResult res;
             const int pid = PQbackendPID(db.pg->conn.get());
             ASSERT_TRUE(admin->pg->Query("SELECT pg_terminate_backend(" + std::to_string(pid) + ", 5000)", &res, &err))
                 << err;
             ASSERT_STREQ(PQgetvalue(res.get(), 0, 0), "t");
         }},
        {"idle-in-transaction timeout",
         [&](DBAccess& db) {
             const int pid = PQbackendPID(db.pg->conn.get());
             ASSERT_TRUE(db.pg->Exec("SET idle_in_transaction_session_timeout = 200", &err)) << err;
             WaitUntilGone(pid);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        quillet::Logger logger;
        auto db = ConnectTestPostgreSQL(logger, &err);
        ASSERT_NE(db, nullptr) << err;
        std::vector<std::string> calls;
        db->pg->error_callbacks["a"] = [&](const std::string& m) { calls.push_back(m); };
        ASSERT_TRUE(db->BeginTransaction(&err)) << err;
        LostRow first;
        first.note = "first";
        ASSERT_TRUE(db->Insert(first, &err)) << err;
        c.end(*db);

        LogCapture capture;
        LostRow second;
        second.note = "second";
        err.clear();
        EXPECT_FALSE(db->Insert(second, &err));
        const std::string whole = std::string("FATAL:  terminating connection due to ") + c.reason + "\n" + kClosed;
        EXPECT_EQ(err, whole + kOutcomeUnknown);
        EXPECT_EQ(second.id, -1);
        const std::string insert_sql = PgInsertWriter().InsertSql(second, db->pg->conn.get());
        err.clear();
        EXPECT_FALSE(db->pg->Exec("DELETE FROM \"PgLostRows\"", &err));
        EXPECT_EQ(err, "no connection to the server\n");
        err.clear();
        EXPECT_FALSE(db->EndTransaction(&err));
        EXPECT_EQ(err, "no connection to the server\n");
        EXPECT_EQ(calls, (std::vector<std::string>{whole + kOutcomeUnknown, "no connection to the server\n",
                                                   "no connection to the server\n"}));
        EXPECT_EQ(capture.Lines(),
                  (std::vector<std::string>{
                      StatementRecord(insert_sql, kClosed),
                      StatementRecord("DELETE FROM \"PgLostRows\"", "no connection to the server\n"),
                      "{\"c2\":\"db_postgres\",\"sql\":\"ROLLBACK\",\"msg\":\"no connection to the server\\n\","
                      "\"level\":\"info\",\"msg\":\"transaction block finished\"}"}));
        EXPECT_EQ(StoredNotes(), std::vector<std::string>{}) << err;
    }
}

// A stream cut after the statement reached the server and the server answered it: the insert
// and the COMMIT fail, yet their rows are stored, and the error says the outcome is unknown.
TEST_F(PgLostSession, AStatementCutAfterItWasSentMayHaveTakenEffect) {
    const PgLogin login;
    struct Case {
        const char* what;
        const char* marker;                     // the statement the proxy cuts after
        std::function<bool(DBAccess& db, std::string* err)> run;  // false: the step that is cut
    };
    const Case cases[] = {
        {"an insert", "RETURNING id",
         [](DBAccess& db, std::string* e) {
             LostRow row;
             row.note = "an insert";
             const bool ok = db.Insert(row, e);
             EXPECT_EQ(row.id, -1);
             return ok;
         }},
        {"a commit", "COMMIT",
         [](DBAccess& db, std::string* e) {
             LostRow row;
             row.note = "a commit";
             EXPECT_TRUE(db.BeginTransaction(e)) << *e;
             EXPECT_TRUE(db.Insert(row, e)) << *e;
             return db.EndTransaction(e);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LoopbackPgServer proxy("cuts-after", c.marker);
        ASSERT_FALSE(proxy.port().empty()) << "the proxy did not start";
        quillet::Logger logger;
        auto db = DBAccess::CreatePostgreSQL("127.0.0.1", proxy.port(), login.user, login.password, login.dbname, logger,
                                             &err);
        ASSERT_NE(db, nullptr) << err;
        err.clear();
        EXPECT_FALSE(c.run(*db, &err));
        EXPECT_EQ(err, std::string(kClosed) + kOutcomeUnknown);
        EXPECT_EQ(proxy.NextLine(std::chrono::seconds(10)), "closed");
        EXPECT_EQ(StoredNotes(), std::vector<std::string>{c.what}) << err;
        ASSERT_TRUE(admin->Delete<LostRow>(std::string("TRUE"), &err)) << err;
    }
}

}  // namespace
