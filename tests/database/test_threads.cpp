// Handles on several threads at once, all logging to one output.
#include <rapidjson/document.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <latch>
#include <streambuf>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "database/db_access.h"
#include "test_postgres.h"
#include "test_support.h"

namespace {

using test_support::LogCapture;

constexpr int kThreads = 8;

// "<prefix><n>.db3". Appended to the prefix: g++ 12 takes a literal put before a temporary string
// for an overlapping copy (-Wrestrict, a false positive) when it optimises.
std::string DbFileName(const char* prefix, int n) {
    return std::string(prefix).append(std::to_string(n)).append(".db3");
}

bool IsOneJsonRecord(const std::string& line) {
    rapidjson::Document doc;
    doc.Parse(line.c_str(), line.size());
    return !doc.HasParseError() && doc.IsObject();
}

// The values of a record's fields named `key`, in order, as a JSON reader finds them: a key the
// record carries twice gives two values. A line that is no JSON object gives "(not a record)".
std::vector<std::string> ValuesOf(const std::string& line, const char* key) {
    rapidjson::Document doc;
    doc.Parse(line.c_str(), line.size());
    if (doc.HasParseError() || !doc.IsObject()) return {"(not a record)"};
    std::vector<std::string> values;
    // By index: clang finds RapidJSON's iterator comparison ambiguous in C++20.
    for (rapidjson::SizeType i = 0; i < doc.MemberCount(); ++i) {
        const auto& member = doc.MemberBegin()[i];
        if (std::string(member.name.GetString()) != key) continue;
        values.push_back(member.value.IsString() ? member.value.GetString() : "(not a text)");
    }
    return values;
}

constexpr const char* kSqliteTag = "db_sqlite";
constexpr const char* kPgTag = "db_postgres";

// A handle of the back end that `tag` names, built from `logger`.
std::shared_ptr<DBAccess> HandleOf(const std::string& tag, quillet::Logger& logger, const test_support::TempDir& dir,
                                   const std::string& file) {
    if (tag == kSqliteTag) return DBAccess::CreateSQLite(dir.File(file), logger, nullptr);
    return test_support::ConnectTestPostgreSQL(logger, nullptr);
}

// One thread's work on a handle of its own: a batch that fails the unique index (SQLite reports
// it through its log hook as well) and a select, round after round.
void UseOwnHandle(const std::string& path, int rounds) {
    quillet::Logger logger;
    auto db = DBAccess::CreateSQLite(path, logger, nullptr);
    ASSERT_NE(db, nullptr);
    ASSERT_TRUE(db->sqlite->Exec("CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT);"
                                 "CREATE UNIQUE INDEX t_name ON t (name);"
                                 "INSERT INTO t (name) VALUES ('a');",
                                 nullptr));
    for (int i = 0; i < rounds; ++i) {
        EXPECT_FALSE(db->sqlite->Exec("INSERT INTO t (name) VALUES ('b'), ('a');", nullptr));
        EXPECT_TRUE(db->sqlite->Exec("SELECT id, name FROM t;", nullptr));
    }
}

// Every line on the shared output is one whole record, and the lines are those of the same work
// done on one thread, as many times as there were threads.
TEST(ManyThreads, OwnSqliteHandlesWriteWholeRecordsToOneOutput) {
    constexpr int kRounds = 100;
    test_support::TempDir dir;
    LogCapture capture;
    // SQLite starts before the reference run, so that every run below sees it started.
    {
        quillet::Logger logger;
        ASSERT_NE(DBAccess::CreateSQLite(dir.File("first.db3"), logger, nullptr), nullptr);
    }
    capture.Clear();
    UseOwnHandle(dir.File("reference.db3"), kRounds);
    const std::vector<std::string> one_thread = capture.Lines();
    ASSERT_GE(std::count_if(one_thread.begin(), one_thread.end(),
                            [](const std::string& line) { return line.rfind("{\"c1\":\"ky\",", 0) == 0; }),
              kRounds)
        << "the batches must make the log hook report";
    capture.Clear();

    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back(UseOwnHandle, dir.File(DbFileName("t", t)), kRounds);
    }
    for (auto& thread : threads) thread.join();

    const std::string text = capture.Text();
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    std::vector<std::string> lines = capture.Lines();
    size_t broken = 0;
    for (const auto& line : lines) broken += IsOneJsonRecord(line) ? 0 : 1;
    EXPECT_EQ(broken, 0u) << "of " << lines.size() << " lines";
    std::vector<std::string> expected;
    for (int t = 0; t < kThreads; ++t) expected.insert(expected.end(), one_thread.begin(), one_thread.end());
    std::sort(lines.begin(), lines.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_TRUE(lines == expected) << lines.size() << " lines, " << expected.size() << " expected";
}

// SQLite's library-wide set-up is done once: a later handle opens without SQLite refusing a
// set-up call (which its log hook would report), and the hook registered first still reports.
TEST(SqliteSetUp, ASecondHandleLogsNoRefusal) {
    test_support::TempDir dir;
    quillet::Logger logger;
    auto first = DBAccess::CreateSQLite(dir.File("a.db3"), logger, nullptr);
    ASSERT_NE(first, nullptr);
    LogCapture capture;
    auto second = DBAccess::CreateSQLite(dir.File("b.db3"), logger, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(capture.Text(),
              "{\"c2\":\"db_sqlite\",\"msg\":\"not an error\",\"level\":\"info\",\"msg\":\"open db file\"}\n");
    capture.Clear();
    sqlite3_log(SQLITE_BUSY, "still hooked");
    EXPECT_EQ(capture.Text(),
              "{\"c1\":\"ky\",\"c2\":\"db_sqlite\",\"c3\":\"sqlite\",\"error_code\":5,\"msg\":\"still hooked\","
              "\"level\":\"warning\",\"msg\":\"sqlite\"}\n");
}

// Eight threads build handles at once from one caller's logger, as a server's threads open their
// own connections from a module's logger: the caller's logger ends up carrying the back end's
// "c2" once, every handle's logger carries exactly it, and the only records are the openings'
// (no SQLite refusal among them).
TEST(ManyThreads, HandlesBuiltAtOnceFromOneLogger) {
    test_support::TempDir dir;
    struct Case {
        const char* name;
        int repeats;  // each on a new caller's logger: its first handles are where threads meet
        int per_thread;
        const char* carried;
        const char* record;  // what each opening logs
        std::function<std::shared_ptr<DBAccess>(quillet::Logger&, int)> make;
    };
    const Case cases[] = {
        {"SQLite", 30, 10, "{\"c2\":\"db_sqlite\",",
         "{\"c2\":\"db_sqlite\",\"msg\":\"not an error\",\"level\":\"info\",\"msg\":\"open db file\"}",
         [&](quillet::Logger& logger, int t) {
             return DBAccess::CreateSQLite(dir.File(DbFileName("t", t)), logger, nullptr);
         }},
        {"PostgreSQL", 3, 4, "{\"c2\":\"db_postgres\",",
         "{\"c2\":\"db_postgres\",\"msg\":\"\",\"level\":\"info\",\"msg\":\"db connection\"}",
         [](quillet::Logger& logger, int) { return test_support::ConnectTestPostgreSQL(logger, nullptr); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (int r = 0; r < c.repeats; ++r) {
            quillet::Logger root;
            LogCapture capture;
            std::vector<std::vector<std::string>> carried(kThreads);  // each handle's logger text
            std::latch start(kThreads);
            std::vector<std::thread> threads;
            for (int t = 0; t < kThreads; ++t) {
                threads.emplace_back([&, t] {
                    start.arrive_and_wait();
                    for (int i = 0; i < c.per_thread; ++i) {
                        auto db = c.make(root, t);
                        if (db == nullptr) return;
                        carried[t].push_back(db->pg ? db->pg->logger.Text() : db->sqlite->logger.Text());
                    }
                });
            }
            for (auto& thread : threads) thread.join();
            EXPECT_EQ(root.Text(), c.carried);
            for (int t = 0; t < kThreads; ++t) {
                EXPECT_EQ(carried[t], std::vector<std::string>(c.per_thread, c.carried)) << "thread " << t;
            }
            EXPECT_EQ(capture.Lines(), std::vector<std::string>(kThreads * c.per_thread, c.record));
            if (HasFailure()) return;
        }
    }
}

// Eight threads build handles of both back ends at once from one caller's logger: each handle's
// logger carries exactly its own back end's "c2", every record logged carries one "c2", that of
// the back end that wrote it, and the caller's logger carries each back end's "c2" once, in
// whichever order the threads came.
TEST(ManyThreads, BothBackEndsBuiltAtOnceFromOneLogger) {
    test_support::TempDir dir;
    for (int r = 0; r < 3; ++r) {
        SCOPED_TRACE("repeat " + std::to_string(r));
        quillet::Logger root;
        LogCapture capture;
        struct Built {
            std::string tag;
            std::string carried;  // the handle's logger text
        };
        std::vector<std::vector<Built>> built(kThreads);
        std::latch start(kThreads);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                start.arrive_and_wait();
                for (int i = 0; i < 4; ++i) {
                    const std::string tag = (t + i) % 2 == 0 ? kSqliteTag : kPgTag;
                    auto db = HandleOf(tag, root, dir, DbFileName("t", t));
                    ASSERT_NE(db, nullptr) << tag;
                    built[t].push_back({tag, db->pg ? db->pg->logger.Text() : db->sqlite->logger.Text()});
                }
            });
        }
        for (auto& thread : threads) thread.join();
        const std::string sqlite_first = "{\"c2\":\"db_sqlite\",\"c2\":\"db_postgres\",";
        const std::string pg_first = "{\"c2\":\"db_postgres\",\"c2\":\"db_sqlite\",";
        EXPECT_TRUE(root.Text() == sqlite_first || root.Text() == pg_first) << root.Text();
        for (int t = 0; t < kThreads; ++t) {
            ASSERT_EQ(built[t].size(), 4u) << "thread " << t;
            for (const Built& b : built[t]) EXPECT_EQ(b.carried, "{\"c2\":\"" + b.tag + "\",") << "thread " << t;
        }
        const std::vector<std::string> lines = capture.Lines();
        EXPECT_EQ(lines.size(), size_t{kThreads * 4});
        for (const std::string& line : lines) {
            const std::vector<std::string> message = ValuesOf(line, "msg");
            const std::string own = !message.empty() && message.back() == "db connection" ? kPgTag : kSqliteTag;
            EXPECT_EQ(ValuesOf(line, "c2"), std::vector<std::string>{own}) << line;
        }
        if (HasFailure()) return;
    }
}

// Handles of both back ends built one after another from one caller's logger, in both orders:
// every record of each handle (its opening, a transaction's two, a statement that fails and, on
// SQLite, the log hook's report of it) carries exactly one "c2", its own back end's. The caller's
// logger keeps its own field and gains each back end's "c2" once, in the order first built.
TEST(ManyHandles, BothBackEndsFromOneLoggerTagEachRecordWithItsOwn) {
    test_support::TempDir dir;
    const std::vector<std::vector<std::string>> orders = {{kSqliteTag, kPgTag, kSqliteTag, kPgTag},
                                                          {kPgTag, kSqliteTag, kPgTag, kSqliteTag}};
    for (const auto& order : orders) {
        SCOPED_TRACE(order[0] + " first");
        quillet::Logger root;
        root.LogField("module", "risk");
        for (size_t i = 0; i < order.size(); ++i) {
            const std::string& tag = order[i];
            SCOPED_TRACE("handle " + std::to_string(i) + ", " + tag);
            LogCapture capture;
            {
                auto db = HandleOf(tag, root, dir, DbFileName("h", static_cast<int>(i)));
                ASSERT_NE(db, nullptr);
                EXPECT_EQ(db->pg ? db->pg->logger.Text() : db->sqlite->logger.Text(),
                          "{\"module\":\"risk\",\"c2\":\"" + tag + "\",");
                EXPECT_TRUE(db->BeginTransaction(nullptr));
                EXPECT_TRUE(db->EndTransaction(nullptr));
                EXPECT_FALSE(db->pg ? db->pg->Exec("SELEC 1;", nullptr) : db->sqlite->Exec("SELEC 1;", nullptr));
            }
            const std::vector<std::string> lines = capture.Lines();
            EXPECT_GE(lines.size(), 4u);
            for (const std::string& line : lines) {
                EXPECT_EQ(ValuesOf(line, "c2"), std::vector<std::string>{tag}) << line;
                EXPECT_EQ(ValuesOf(line, "module"), line.rfind("{\"c1\":", 0) == 0 ? std::vector<std::string>{}
                                                                                  : std::vector<std::string>{"risk"})
                    << line;
            }
        }
        EXPECT_EQ(root.Text(), "{\"module\":\"risk\",\"c2\":\"" + order[0] + "\",\"c2\":\"" + order[1] + "\",");
    }
}

// A log output that stores every record it is given as a row of an SQLite table, through a handle
// of its own whose records come back to this output.
class StoringBuffer : public std::streambuf {
public:
    explicit StoringBuffer(std::shared_ptr<DBAccess> sink) : sink_(std::move(sink)) {}

protected:
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        std::string quoted;
        for (const char c : std::string(s, static_cast<size_t>(n))) quoted += c == '\'' ? std::string("''") : std::string(1, c);
        sink_->sqlite->Exec("INSERT INTO log (line) VALUES ('" + quoted + "');", nullptr);
        return n;
    }

private:
    std::shared_ptr<DBAccess> sink_;
};

// A stream that stores each record through a handle, which logs while the record is written: the
// record it logs is written after the one being stored, and stored in turn; the record of that
// second insert is dropped, so the stream's thread goes on. Its own handle's record, written
// while that very handle's logger is in the middle of it, is stored whole too. A hang fails the
// test after a minute and ends its program.
TEST(LoggingOutput, AStreamThatStoresRecordsThroughAHandle) {
    test_support::TempDir dir;
    const std::string path = dir.File("log.db3");
    quillet::Logger root;
    auto sink = DBAccess::CreateSQLite(path, root, nullptr);
    ASSERT_NE(sink, nullptr);
    ASSERT_TRUE(sink->sqlite->Exec("CREATE TABLE log (id INTEGER PRIMARY KEY, line TEXT);", nullptr));
    StoringBuffer storing(sink);
    std::ostream out(&storing);
    auto work = std::async(std::launch::async, [&] {
        quillet::SetOutput(&out);
        quillet::Logger user;
        user.LogField("k", "it's").LogInfo("user");
        sink->sqlite->Exec("SELECT 1;", nullptr);
        quillet::SetOutput(nullptr);
    });
    if (work.wait_for(std::chrono::minutes(1)) != std::future_status::ready) {
        ADD_FAILURE() << "the record is still being written after a minute: the output waits on itself";
        std::fflush(stdout);
        std::_Exit(1);
    }
    work.get();
    std::vector<std::string> rows;
    ASSERT_TRUE(sink->sqlite->Exec(
        "SELECT line FROM log ORDER BY id;",
        [](void* arg, int, char** values, char**) {
            static_cast<std::vector<std::string>*>(arg)->push_back(values[0]);
            return 0;
        },
        &rows, nullptr));
    const std::string user = "{\"k\":\"it's\",\"level\":\"info\",\"msg\":\"user\"}\n";
    const std::string select = "{\"c2\":\"db_sqlite\",\"sql\":\"SELECT 1;\",\"level\":\"info\",\"msg\":\"execute sql\"}\n";
    // The record of the insert that stored `record`.
    const auto insert_of = [](const std::string& record) {
        std::string sql;
        for (const char c : record) {
            if (c == '\'') sql += "''";
            else if (c == '"') sql += "\\\"";
            else if (c == '\n') sql += "\\n";
            else sql += c;
        }
        return "{\"c2\":\"db_sqlite\",\"sql\":\"INSERT INTO log (line) VALUES ('" + sql +
               "');\",\"level\":\"info\",\"msg\":\"execute sql\"}\n";
    };
    EXPECT_EQ(rows, (std::vector<std::string>{user, insert_of(user), select, insert_of(select)}));
}

// What one handle logs, from its construction to its end.
template <class Make>
std::string RecordsOfOneHandle(Make make) {
    LogCapture capture;
    make();
    return capture.Text();
}

// Handle after handle on one logger: the caller's logger carries one "c2", and the last
// handle's records are those of the first, byte for byte.
TEST(ManyHandles, OneLoggerKeepsRecordsOfOneSize) {
    test_support::TempDir dir;
    const test_support::PgLogin login;
    struct Case {
        const char* name;
        int handles;
        const char* carried;
        std::function<void(quillet::Logger&)> make;
    };
    const Case cases[] = {
        {"SQLite", 2000, "{\"c2\":\"db_sqlite\",",
         [&](quillet::Logger& logger) {
             auto db = DBAccess::CreateSQLite(dir.File("a.db3"), logger, nullptr);
             ASSERT_NE(db, nullptr);
             db->sqlite->Exec("SELECT 1;", nullptr);
         }},
        {"PostgreSQL", 20, "{\"c2\":\"db_postgres\",",
         [&](quillet::Logger& logger) {
             std::string err;
             auto db = test_support::ConnectTestPostgreSQL(logger, &err);
             ASSERT_NE(db, nullptr) << err;
             db->pg->Exec("SELECT 1;", nullptr);
         }},
        {"PostgreSQL refused", 500, "{\"c2\":\"db_postgres\",",
         [&](quillet::Logger& logger) {
             EXPECT_EQ(DBAccess::CreatePostgreSQL(login.host, "1", login.user, login.password, login.dbname, logger,
                                                  nullptr),
                       nullptr);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            // SQLite's set-up is done before the first handle measured.
            quillet::Logger other;
            DBAccess::CreateSQLite(dir.File("first.db3"), other, nullptr);
        }
        quillet::Logger logger;
        const std::string first = RecordsOfOneHandle([&] { c.make(logger); });
        std::string last;
        for (int i = 1; i < c.handles; ++i) {
            last = RecordsOfOneHandle([&] { c.make(logger); });
            if (HasFatalFailure()) return;
        }
        EXPECT_EQ(logger.Text(), c.carried);
        EXPECT_EQ(last, first);
        EXPECT_NE(first.find(c.carried), std::string::npos) << first;
    }
}

}  // namespace
