// What a PostgreSQL session of the layer is, whatever libpq's environment says: the options and
// the connect timeout libpq itself would use, with the readers' pins in force on every thread;
// and the dates the layer writes read back the same.
#include <libpq-fe.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "database/db_access.h"
#include "database/readers.h"
#include "database/record.h"
#include "test_postgres.h"
#include "test_support.h"

namespace {

using test_support::ConnectTestPostgreSQL;
using test_support::LogCapture;
using test_support::PgLogin;
using test_support::ScopedEnv;

// One value of a session: a setting the server shows, or one of libpq's connection facts.
struct SessionFacts {
    std::string application_name, search_path, date_style, extra_float_digits, client_encoding;
    std::string db, user, host, port, connect_timeout;
};

std::string Show(PGconn* conn, const std::string& setting) {
    PGresult* res = PQexec(conn, ("SHOW " + setting).c_str());
    std::string value = PQresultStatus(res) == PGRES_TUPLES_OK ? PQgetvalue(res, 0, 0) : "<" + setting + " failed>";
    PQclear(res);
    return value;
}

std::string ConninfoValue(PGconn* conn, const char* key) {
    std::string value;
    PQconninfoOption* options = PQconninfo(conn);
    for (PQconninfoOption* o = options; o != nullptr && o->keyword != nullptr; ++o) {
        if (std::strcmp(o->keyword, key) == 0 && o->val != nullptr) value = o->val;
    }
    PQconninfoFree(options);
    return value;
}

SessionFacts FactsOf(PGconn* conn) {
    return {Show(conn, "application_name"), Show(conn, "search_path"), Show(conn, "DateStyle"),
            Show(conn, "extra_float_digits"), Show(conn, "client_encoding"), PQdb(conn), PQuser(conn),
            PQhost(conn), PQport(conn), ConninfoValue(conn, "connect_timeout")};
}

// A service file in the temporary directory, named by PGSERVICEFILE while alive, so that the
// user's own services never count.
class ServiceFile {
public:
    ServiceFile() {
        std::ofstream(dir_.File("pg_service.conf"))
            << "# services of the session tests\n"
               "[svc_full]\n"
               "options=-c search_path=svc_schema -c application_name=from_service\n"
               "connect_timeout=3\n"
               // The arguments of the connect win over these.
               "host=/nonexistent\nport=1\nuser=nobody\n"
               "[svc_options]\n"
               "options=-c application_name=service_only\n";
    }

private:
    test_support::TempDir dir_;
    ScopedEnv file_{"PGSERVICEFILE", dir_.File("pg_service.conf").c_str()};
};

// Where a case's settings come from: the environment and the database name.
struct SessionCase {
    const char* what;
    std::optional<std::string> pgoptions, pgservice, pgconnect_timeout;
    std::string dbname;  // "{db}" stands for the test database
    // The layer's timeout where it differs from libpq alone's: a service named in a connection
    // string is read by libpq only, so its timeout is not seen.
    const char* layer_timeout = nullptr;
    // The application name the session must have, where the case says it; null: libpq alone's.
    const char* application_name = nullptr;
};

// The database name with "{db}" in a connection string, or in a URI, replaced by the test database.
std::string WithDatabase(std::string text, const std::string& db) {
    const std::string value = text.rfind("postgresql://", 0) == 0 ? test_support::UriEncoded(db)
                              : text == "{db}"                      ? db
                                                                    : test_support::ConninfoQuoted(db);
    for (size_t at; (at = text.find("{db}")) != std::string::npos;) text.replace(at, 4, value);
    return text;
}

// Every case is connected twice: with libpq alone, as PQsetdbLogin does it with the connect's own
// arguments, and through the layer. The layer's session must have what libpq alone gives it
// (options, service, connection string), with the pins on top and 10 seconds as the timeout when
// nothing gives one; where libpq alone refuses, so does the layer.
TEST(PgSession, TakesWhatLibpqWouldUseAndPinsTheStyles) {
    quillet::SetOutput(nullptr);
    const PgLogin login;
    ServiceFile services;
    const std::vector<SessionCase> cases = {
        {"nothing given", std::nullopt, std::nullopt, std::nullopt, "{db}"},
        {"the service's options and timeout", std::nullopt, "svc_full", std::nullopt, "{db}"},
        {"the service before the environment", "-c application_name=from_env", "svc_full", "7", "{db}"},
        {"the service's options, the layer's timeout", std::nullopt, "svc_options", std::nullopt, "{db}"},
        {"the environment's timeout", "-c search_path=env_schema", std::nullopt, "4", "{db}"},
        // Options texts that end the option list, or end in an escape.
        {"options: only an end of options", "--", std::nullopt, std::nullopt, "{db}"},
        {"options: a setting, then an end of options", "-c application_name=a --", std::nullopt, std::nullopt,
         "{db}"},
        {"options: an escaped end of options", "-c application_name=a -\\- ", std::nullopt, std::nullopt, "{db}"},
        {"options: a value ending in a backslash", "-c application_name=a\\", std::nullopt, std::nullopt, "{db}"},
        {"options: an escaped space, then a backslash", "-c application_name=a\\ b\\", std::nullopt, std::nullopt,
         "{db}"},
        {"options: a value ending in a literal backslash", "-c search_path=x\\\\", std::nullopt, std::nullopt, "{db}"},
        {"options: -- as the value of an option", "-D -- -c application_name=b", std::nullopt, std::nullopt, "{db}"},
        {"options: -- as the value of the last option", "-c application_name=q -D --", std::nullopt, std::nullopt,
         "{db}"},
        {"options: -- as the value of the last of two flags", "-bD -- -c search_path=z", std::nullopt, std::nullopt,
         "{db}"},
        {"options: an escaped blank before a final end of options", "-c application_name=a\\ --", std::nullopt,
         std::nullopt, "{db}", nullptr, "a --"},
        {"options: an end of options, then blanks", "-c application_name=e --  ", std::nullopt, std::nullopt, "{db}",
         nullptr, "e"},
        {"options: -- inside a value", "-c application_name=-- -c search_path=c", std::nullopt, std::nullopt, "{db}",
         nullptr, "--"},
        {"refused: an end of options that is not last", "-c application_name=a -- -c search_path=b", std::nullopt,
         std::nullopt, "{db}"},
        {"options: the long form and tabs", "--application_name=long\t-c\tsearch_path=tabbed", std::nullopt,
         std::nullopt, "{db}"},
        {"options: the styles of the environment lose",
         "-c application_name=d -c DateStyle=German -c extra_float_digits=0", std::nullopt, std::nullopt, "{db}"},
        // Options texts the server refuses.
        {"refused: an argument after the end of options", "-- -c application_name=b", std::nullopt, std::nullopt,
         "{db}"},
        {"refused: a lone backslash", "-c application_name=a \\", std::nullopt, std::nullopt, "{db}"},
        {"refused: an option without its value", "-c application_name=a -c", std::nullopt, std::nullopt, "{db}"},
        // A connection string or a URI as the database name.
        {"a connection string", std::nullopt, std::nullopt, std::nullopt, "dbname={db} application_name=x"},
        {"a connection string with options, a timeout and a login of its own", "-c application_name=from_env",
         std::nullopt, std::nullopt,
         "dbname={db} options='-c search_path=str_schema --' connect_timeout=5 host=/nonexistent port=1 "
         "user=nobody password=wrong"},
        {"a URI", std::nullopt, std::nullopt, std::nullopt,
         "postgresql://nobody:wrong@nohost.invalid:1/{db}?application_name=uri&options=-c%20search_path%3Duri_schema"},
        {"a connection string naming a service of its own", "-c application_name=from_env", std::nullopt, "6",
         "service=svc_full dbname={db}"},
        {"a connection string naming a service of its own, no timeout in the environment",
         "-c application_name=from_env", std::nullopt, std::nullopt, "service=svc_full dbname={db}", "10"},
        {"a connection string naming the environment's service", std::nullopt, "svc_full", std::nullopt,
         "service=svc_full dbname={db}"},
        {"a connection string over the environment's service", std::nullopt, "svc_full", std::nullopt,
         "dbname={db} application_name=str options=-c\\ search_path=str_schema"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScopedEnv pgoptions("PGOPTIONS", c.pgoptions);
        ScopedEnv pgservice("PGSERVICE", c.pgservice);
        ScopedEnv pgconnect_timeout("PGCONNECT_TIMEOUT", c.pgconnect_timeout);
        ScopedEnv pgdatestyle("PGDATESTYLE", nullptr);
        ScopedEnv pgclientencoding("PGCLIENTENCODING", nullptr);
        const std::string dbname = WithDatabase(c.dbname, login.dbname);

        std::unique_ptr<PGconn, decltype(&PQfinish)> alone(
            PQsetdbLogin(login.host.c_str(), login.port.c_str(), nullptr, nullptr, dbname.c_str(), login.user.c_str(),
                         login.password.c_str()),
            PQfinish);
        quillet::Logger logger;
        std::string err;
        auto db = DBAccess::CreatePostgreSQL(login.host, login.port, login.user, login.password, dbname, logger, &err);
        if (PQstatus(alone.get()) != CONNECTION_OK) {
            EXPECT_EQ(db, nullptr) << "libpq alone: " << PQerrorMessage(alone.get());
            EXPECT_NE(err.find("FATAL:"), std::string::npos) << err;
            continue;
        }
        if (db == nullptr) {
            ADD_FAILURE() << "libpq alone connects, the layer does not: " << err;
            continue;
        }
        const SessionFacts expected = FactsOf(alone.get());
        const SessionFacts got = FactsOf(db->pg->conn.get());
        EXPECT_EQ(got.application_name, expected.application_name);
        if (c.application_name != nullptr) {
            EXPECT_EQ(got.application_name, c.application_name);
        }
        EXPECT_EQ(got.search_path, expected.search_path);
        EXPECT_EQ(got.db, login.dbname);
        EXPECT_EQ(got.user, login.user);
        EXPECT_EQ(got.host, login.host);
        EXPECT_EQ(got.port, login.port);
        EXPECT_EQ(got.connect_timeout, c.layer_timeout != nullptr           ? c.layer_timeout
                                       : expected.connect_timeout.empty() ? "10"
                                                                          : expected.connect_timeout);
        EXPECT_EQ(got.date_style, "ISO, MDY");
        EXPECT_EQ(got.extra_float_digits, "3");
        EXPECT_EQ(got.client_encoding, "UTF8");
        EXPECT_FALSE(db->pg->failed);
    }
}

// The values the table above relies on are really those of the service and the environment, so
// that the comparison with libpq alone shows something.
TEST(PgSession, TheServiceCasesReallyCarrySettings) {
    const PgLogin login;
    ServiceFile services;
    ScopedEnv pgoptions("PGOPTIONS", "-c application_name=from_env");
    ScopedEnv pgservice("PGSERVICE", "svc_full");
    ScopedEnv pgconnect_timeout("PGCONNECT_TIMEOUT", "7");
    std::unique_ptr<PGconn, decltype(&PQfinish)> alone(
        PQsetdbLogin(login.host.c_str(), login.port.c_str(), nullptr, nullptr, login.dbname.c_str(), login.user.c_str(),
                     login.password.c_str()),
        PQfinish);
    ASSERT_EQ(PQstatus(alone.get()), CONNECTION_OK) << PQerrorMessage(alone.get());
    const SessionFacts facts = FactsOf(alone.get());
    EXPECT_EQ(facts.application_name, "from_service");
    EXPECT_EQ(facts.search_path, "svc_schema");
    EXPECT_EQ(facts.connect_timeout, "3");
}

// libpq sends PGDATESTYLE after the options, where it would win over the pinned date style. Many
// handles connect at once on many threads, each its own: every session has the pinned style, and
// the environment stays as it is all along (another thread reads it meanwhile).
TEST(PgSession, ConnectsOnManyThreadsAtOnceUnderPGDATESTYLE) {
    quillet::SetOutput(nullptr);
    ScopedEnv date_style("PGDATESTYLE", "SQL, DMY");
    constexpr int kThreads = 8, kConnectsEach = 12;
    std::atomic<int> connected{0}, wrong_style{0}, wrong_date{0}, flag_set{0}, running{kThreads};
    std::atomic<long> environment_changed{0}, environment_reads{0};
    std::vector<std::string> errors(kThreads);
    std::thread watcher([&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (running.load() > 0 && std::chrono::steady_clock::now() < deadline) {
            const char* value = std::getenv("PGDATESTYLE");
            if (value == nullptr || std::strcmp(value, "SQL, DMY") != 0) ++environment_changed;
            ++environment_reads;
        }
    });
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kConnectsEach; ++i) {
                quillet::Logger logger;
                std::string err;
                auto db = ConnectTestPostgreSQL(logger, &err);
                if (db == nullptr) {
                    errors[t] = err;
                    continue;
                }
                ++connected;
                const char* style = PQparameterStatus(db->pg->conn.get(), "DateStyle");
                if (style == nullptr || std::strcmp(style, "ISO, MDY") != 0) ++wrong_style;
                PgResult res;
                if (!db->pg->Query("SELECT DATE '2022-07-31'", &res, &err) ||
                    std::strcmp(PQgetvalue(res.get(), 0, 0), "2022-07-31") != 0) {
                    ++wrong_date;
                }
                if (db->pg->failed) ++flag_set;
            }
            --running;
        });
    }
    for (auto& thread : threads) thread.join();
    watcher.join();
    for (const auto& e : errors) EXPECT_EQ(e, "");
    EXPECT_EQ(connected.load(), kThreads * kConnectsEach);
    EXPECT_EQ(wrong_style.load(), 0);
    EXPECT_EQ(wrong_date.load(), 0);
    EXPECT_EQ(flag_set.load(), 0);
    EXPECT_GT(environment_reads.load(), 0);
    EXPECT_EQ(environment_changed.load(), 0) << "of " << environment_reads.load() << " reads";
    EXPECT_STREQ(std::getenv("PGDATESTYLE"), "SQL, DMY");
}

// Setting the date style on the session leaves no trace but the connection record, and the flag
// clear; without PGDATESTYLE nothing is sent at all.
TEST(PgSession, PinningTheDateStyleWritesNoRecord) {
    for (const char* style : {"SQL, DMY", "ISO, DMY", "ISO, MDY", static_cast<const char*>(nullptr)}) {
        SCOPED_TRACE(style != nullptr ? style : "no PGDATESTYLE");
        ScopedEnv date_style("PGDATESTYLE", style);
        quillet::Logger logger;
        LogCapture capture;
        std::string err;
        auto db = ConnectTestPostgreSQL(logger, &err);
        ASSERT_NE(db, nullptr) << err;
        EXPECT_EQ(capture.Text(), "{\"c2\":\"db_postgres\",\"msg\":\"\",\"level\":\"info\",\"msg\":\"db connection\"}\n");
        EXPECT_STREQ(PQparameterStatus(db->pg->conn.get(), "DateStyle"), "ISO, MDY");
        EXPECT_FALSE(db->pg->failed);
    }
}

// A record with one date, in a table of its own.
struct DatedRow {
    int64_t id = -1;
    int32_t day = 0;  // YYYYMMDD

    static const char* const table_name;

    template <class Ar>
    void VisitFields(Ar& ar) {
        ar.Visit(Field<DbDate>("day", day));
    }
};
const char* const DatedRow::table_name = "PgSessionDates";

// Every date the layer writes reads back the same, the years from 10000 on included, which the
// server prints with all their digits.
TEST(PgDates, WrittenDatesReadBackTheSame) {
    quillet::SetOutput(nullptr);
    quillet::Logger logger;
    std::string err;
    auto db = ConnectTestPostgreSQL(logger, &err);
    ASSERT_NE(db, nullptr) << err;
    db->DropTable<DatedRow>(nullptr);
    ASSERT_TRUE(db->CreateTable<DatedRow>(&err)) << err;
    struct Case {
        int32_t day;
        const char* printed;  // as the server prints it
    };
    const Case cases[] = {{20220731, "2022-07-31"},     {19800101, "1980-01-01"},     {10101, "0001-01-01"},
                          {99991231, "9999-12-31"},     {100000101, "10000-01-01"},   {123450615, "12345-06-15"},
                          {214741231, "21474-12-31"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.day);
        DatedRow row;
        row.day = c.day;
        ASSERT_TRUE(db->Insert(row, &err)) << err;
        PgResult res;
        ASSERT_TRUE(db->pg->Query("SELECT \"day\"::text FROM \"PgSessionDates\" WHERE id = " + std::to_string(row.id),
                                  &res, &err))
            << err;
        EXPECT_STREQ(PQgetvalue(res.get(), 0, 0), c.printed);
        const auto read = db->Select<DatedRow>("id = " + std::to_string(row.id), &err);
        ASSERT_EQ(read.size(), 1u) << err;
        EXPECT_EQ(read[0].day, c.day);
    }
    db->DropTable<DatedRow>(nullptr);
}

// The reader takes every digit of a longer year, and only the ISO form YYYY-MM-DD (the empty
// text of an SQL NULL reads as 0). A date that the member cannot hold (before Christ, infinity,
// beyond 32 bits) fails, and so does every text in another form.
TEST(PgDates, TheReaderTakesEveryDigitOfTheYear) {
    struct Case {
        const char* text;
        int32_t expected;  // kRefused: the reader refuses it
    };
    constexpr int32_t kRefused = -1;
    const Case cases[] = {
        {"10000-01-01", 100000101},
        {"21474-12-31", 214741231},
        {"214748-12-31", 2147481231},
        {"10000-01-01 BC", kRefused},
        {"010000-01-01", 100000101},
        {"214749-01-01", kRefused},
        {"5874897-12-31", kRefused},
        {"infinity", kRefused},
        {"-infinity", kRefused},
        // Years of four digits.
        {"2022-07-31", 20220731},
        {"0001-01-01 BC", kRefused},
        {"2022-07-31 BC", kRefused},
        {"9999-12-31", 99991231},
        {"", 0},
        // Other forms, which the scanf pattern read as other dates.
        {"10000-1-2", kRefused},
        {"10000-01", kRefused},
        {"2021-1-2", kRefused},
        {"10000", kRefused},
        {"12345678", kRefused},
        {" 10000-01-01", kRefused},
        {"-10000-01-01", kRefused},
    };
    for (const auto& c : cases) {
        int32_t date = 1;
        if (c.expected == kRefused) {
            EXPECT_THROW(ColumnReader<DbDate>::Pg(c.text, date), UnreadableValue) << "\"" << c.text << "\"";
            continue;
        }
        ColumnReader<DbDate>::Pg(c.text, date);
        EXPECT_EQ(date, c.expected) << "\"" << c.text << "\"";
    }
}

}  // namespace
