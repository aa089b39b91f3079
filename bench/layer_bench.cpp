// The layer's own cost: each workload runs through DBAccess and through the raw C API on the
// identical SQL text, the two alternating in one run, and prints the medians per operation (or
// per row) with their ratio. Not a test: the figures depend on the machine.
//
//   layer_bench [rounds [workload-name-part]]
#include <libpq-fe.h>
#include <sqlite3.h>

#include <algorithm>
#include <any>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "database/db_access.h"
#include "db/temp_sqlite_db.h"
#include "db/test_records.h"
#include "quillet/logger.h"
#include "schema/all_tables.h"

namespace {

using Clock = std::chrono::steady_clock;

// Only the workloads whose name holds this text run (all when empty).
std::string g_only;

std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

double Seconds(const std::function<void()>& work) {
    const auto start = Clock::now();
    work();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Runs both sides `rounds` times, alternating which goes first, and prints the median time of
// one unit (operation or row) of each.
void Compare(const char* name, int rounds, double units, const std::function<void()>& layer,
             const std::function<void()>& raw) {
    if (std::string(name).find(g_only) == std::string::npos) return;
    std::vector<double> layer_us, raw_us;
    layer();  // warm up both
    raw();
    for (int r = 0; r < rounds; ++r) {
        if (r % 2 == 0) {
            layer_us.push_back(Seconds(layer) * 1e6 / units);
            raw_us.push_back(Seconds(raw) * 1e6 / units);
        } else {
            raw_us.push_back(Seconds(raw) * 1e6 / units);
            layer_us.push_back(Seconds(layer) * 1e6 / units);
        }
    }
    const double l = Median(layer_us), w = Median(raw_us);
    std::printf("%-26s %12.3f %12.3f %8.2f\n", name, l, w, l / w);
    std::fflush(stdout);
}

// A part of the layer's fixed work on its own, per unit: printed under its workload, "of which".
void Part(const char* name, double units, const std::function<void()>& work) {
    std::vector<double> us;
    for (int r = 0; r < 9; ++r) us.push_back(Seconds(work) * 1e6 / units);
    std::printf("  of which %-16s %12.3f\n", name, Median(us));
    std::fflush(stdout);
}

// Of a select's result: the stored JSON texts of both lists, and the text its log record holds.
struct SelectParts {
    std::vector<std::string> json;
    std::string log_text;

    void Row(int count, const char* const* values) {
        log_text += log_text.empty() ? "(" : "; (";
        for (int i = 0; i < count; ++i) {
            const char* v = values[i] != nullptr ? values[i] : "";
            if (i == 6 || i == 7) json.emplace_back(v);
            log_text += v;
            log_text += i + 1 == count ? ")" : ", ";
        }
    }

    // What reading and logging cost the layer whatever its own overhead: parsing the lists with
    // RapidJSON and escaping the log text into its record.
    void Print(double rows) const {
        Part("json of both lists", rows, [&] {
            std::vector<TestSubStruct> records;
            std::vector<std::any> values;
            for (size_t k = 0; k + 1 < json.size(); k += 2) {
                DbSerializer::FromJson(json[k], records);
                DbSerializer::FromJson(json[k + 1], values);
            }
        });
        quillet::Logger logger;
        Part("escaping the log text", rows,
             [&] { logger.LogField("columns_value", log_text).LogInfo("select result"); });
    }
};

// What writing costs the layer whatever its own overhead: the JSON text of both lists of each
// record with RapidJSON's writer, and escaping the statement into its log record.
void PrintInsertParts(const std::vector<TestStruct>& records, const std::string& sql, double units) {
    Part("json of both lists", units, [&] {
        for (const auto& t : records) {
            DbJsonWriter::Text(t.records);
            DbJsonWriter::Text(t.any_data);
        }
    });
    quillet::Logger logger;
    Part("escaping the log text", units, [&] {
        for (int i = 0; i < static_cast<int>(units); ++i) logger.LogField("sql", sql).LogInfo("execute sql");
    });
}

int CollectParts(void* arg, int count, char** values, char**) {
    static_cast<SelectParts*>(arg)->Row(count, values);
    return 0;
}

TestStruct Sample(int k) {
    TestStruct t;
    t.name = "trader " + std::to_string(k) + " O'Brien \"quoted\" 中文";
    t.age = 20 + k % 50;
    t.adult = k % 2 == 0;
    t.weight = 60.5 + k * 0.1;
    t.sex = k % 3 == 0 ? Sex::Female : Sex::Male;
    t.records = {{k, "first"}, {-k, "second \\ with \"quotes\""}, {k * 1000, "third"}};
    t.any_data = {k, 2.5 * k, std::string("text ") + std::to_string(k), true, int64_t{1} << 40};
    t.dt = 1640695519273241000 + k * 1000000000LL;
    t.birth = 19800101 + k % 28;
    return t;
}

std::vector<TestStruct> Samples(int count, int offset) {
    std::vector<TestStruct> records;
    for (int k = 0; k < count; ++k) records.push_back(Sample(offset + k));
    return records;
}

struct RawSqlite {
    sqlite3* db = nullptr;
    explicit RawSqlite(const std::string& path) { sqlite3_open(path.c_str(), &db); }
    ~RawSqlite() { sqlite3_close(db); }
    void Exec(const std::string& sql, int (*callback)(void*, int, char**, char**) = nullptr, void* arg = nullptr) {
        char* err = nullptr;
        if (sqlite3_exec(db, sql.c_str(), callback, arg, &err) != SQLITE_OK) {
            std::fprintf(stderr, "raw sqlite: %s\n", err ? err : "?");
            std::exit(1);
        }
    }
};

// What the raw side does with each row: take every column's text, as the layer must.
int TouchRow(void* arg, int count, char** values, char**) {
    size_t& bytes = *static_cast<size_t*>(arg);
    for (int i = 0; i < count; ++i) bytes += values[i] != nullptr ? 1 : 0;
    return 0;
}

void SqliteWorkloads(int rounds) {
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "layer_bench_sqlite";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    quillet::Logger logger;
    std::string err;
    auto db = DBAccess::CreateSQLite((dir / "layer.db3").string(), logger, &err);
    if (!db) {
        std::fprintf(stderr, "sqlite: %s\n", err.c_str());
        std::exit(1);
    }
    RawSqlite raw((dir / "raw.db3").string());
    db->CreateTable<TestStruct>(nullptr);
    raw.Exec(CreateTableSql<TestStruct, SqliteDialect>());

    // Single inserts, 200 per round inside one block on both sides (no sync per row).
    const int per_round = 200;
    // The layer stores each assigned id in its record; the records are reused round after round.
    std::vector<TestStruct> singles = Samples(per_round, 0);
    std::vector<std::string> single_sql;
    for (const auto& t : singles) single_sql.push_back(SqliteInsertWriter().InsertSql(t));
    Compare("sqlite insert (op)", rounds, per_round,
            [&] {
                db->BeginTransaction(nullptr);
                for (TestStruct& t : singles) db->Insert(t, nullptr);
                db->EndTransaction(nullptr);
            },
            [&] {
                raw.Exec("BEGIN TRANSACTION;");
                int64_t id = 0;
                for (const auto& sql : single_sql) {
                    raw.Exec(sql);
                    id += sqlite3_last_insert_rowid(raw.db);
                }
                raw.Exec("END TRANSACTION;");
                if (id == 0) std::exit(2);
            });
    if (std::string("sqlite insert (op)").find(g_only) != std::string::npos) {
        PrintInsertParts({singles.front()}, single_sql.front(), 1);
    }

    const std::vector<TestStruct> batch = Samples(100, 1000);
    const std::string batch_sql = SqliteInsertWriter().BatchInsertSql(batch);
    const int batches = 20;
    Compare("sqlite batch of 100 (op)", rounds, batches,
            [&] {
                db->BeginTransaction(nullptr);
                for (int i = 0; i < batches; ++i) db->BatchInsert(batch, nullptr);
                db->EndTransaction(nullptr);
            },
            [&] {
                raw.Exec("BEGIN TRANSACTION;");
                for (int i = 0; i < batches; ++i) raw.Exec(batch_sql);
                raw.Exec("END TRANSACTION;");
            });
    if (std::string("sqlite batch of 100 (op)").find(g_only) != std::string::npos) {
        PrintInsertParts(batch, batch_sql, 1);
    }

    // 5000 rows in a table of their own on each side.
    db->DropTable<TestStruct>(nullptr);
    db->CreateTable<TestStruct>(nullptr);
    raw.Exec(DropTableSql<TestStruct, SqliteDialect>());
    raw.Exec(CreateTableSql<TestStruct, SqliteDialect>());
    const std::vector<TestStruct> rows = Samples(5000, 0);
    db->BatchInsert(rows, nullptr);
    raw.Exec(SqliteInsertWriter().BatchInsertSql(rows));
    const std::string select_sql = SelectSql<TestStruct, SqliteDialect>("");
    Compare("sqlite select 5000 (row)", rounds, 5000,
            [&] {
                if (db->Select<TestStruct>(nullptr).size() != 5000) std::exit(3);
            },
            [&] {
                size_t seen = 0;
                raw.Exec(select_sql, TouchRow, &seen);
                if (seen == 0) std::exit(3);
            });
    if (std::string("sqlite select 5000 (row)").find(g_only) != std::string::npos) {
        SelectParts parts;
        raw.Exec(select_sql, CollectParts, &parts);
        parts.Print(5000);
    }
    db.reset();
    std::filesystem::remove_all(dir);
}

void TempDatabaseWorkload(int rounds) {
    std::vector<std::string> drops, creates;
    ForEachServerTable([&]<class R>() {
        drops.push_back(DropTableSql<R, SqliteDialect>());
        creates.push_back(CreateTableSql<R, SqliteDialect>());
    });
    quillet::Logger logger;
    Compare("sqlite 40 tables (op)", rounds, 1,
            [&] {
                std::string err;
                TempSqliteDb temp = CreateTempSqliteDb(logger, &err);
                if (!temp.db) std::exit(4);
            },
            [&] {
                const std::string path = MakeTempDbPath();
                {
                    RawSqlite raw(path);
                    for (const auto& sql : drops) raw.Exec(sql);
                    raw.Exec("BEGIN TRANSACTION;");
                    for (const auto& sql : creates) raw.Exec(sql);
                    raw.Exec("END TRANSACTION;");
                }
                std::filesystem::remove(path);
            });
}

struct RawPg {
    PGconn* conn;
    RawPg() {
        conn = PQsetdbLogin("127.0.0.1", "5432", nullptr, nullptr, Env("PGDATABASE").c_str(), Env("PGUSER").c_str(),
                            Env("PGPASSWORD").c_str());
    }
    ~RawPg() { PQfinish(conn); }
    PGresult* Run(const std::string& sql, ExecStatusType expected) {
        PGresult* res = PQexec(conn, sql.c_str());
        if (PQresultStatus(res) != expected) {
            std::fprintf(stderr, "raw pg: %s", PQresultErrorMessage(res));
            std::exit(1);
        }
        return res;
    }
    void Exec(const std::string& sql) { PQclear(Run(sql, PGRES_COMMAND_OK)); }
};

void PgWorkloads(int rounds) {
    quillet::Logger logger;
    std::string err;
    auto db = DBAccess::CreatePostgreSQL("127.0.0.1", "5432", Env("PGUSER"), Env("PGPASSWORD"), Env("PGDATABASE"),
                                         logger, &err);
    if (!db) {
        std::fprintf(stderr, "pg: %s\n", err.c_str());
        return;
    }
    RawPg raw;
    PGconn* conn = db->pg->conn.get();
    db->DropTable<TestStruct>(nullptr);
    db->CreateTable<TestStruct>(nullptr);

    const int per_round = 100;
    std::vector<TestStruct> singles = Samples(per_round, 0);
    std::vector<std::string> single_sql;
    for (const auto& t : singles) single_sql.push_back(PgInsertWriter().InsertSql(t, conn));
    Compare("pg insert (op)", rounds, per_round,
            [&] {
                db->BeginTransaction(nullptr);
                for (TestStruct& t : singles) db->Insert(t, nullptr);
                db->EndTransaction(nullptr);
            },
            [&] {
                raw.Exec("BEGIN");
                int64_t id = 0;
                for (const auto& sql : single_sql) {
                    PGresult* res = raw.Run(sql, PGRES_TUPLES_OK);
                    id += std::atoll(PQgetvalue(res, 0, 0));
                    PQclear(res);
                }
                raw.Exec("COMMIT");
                if (id == 0) std::exit(2);
            });

    const std::vector<TestStruct> batch = Samples(100, 1000);
    const std::string batch_sql = PgInsertWriter().BatchInsertSql(batch, conn);
    const int batches = 10;
    Compare("pg batch of 100 (op)", rounds, batches,
            [&] {
                db->BeginTransaction(nullptr);
                for (int i = 0; i < batches; ++i) db->BatchInsert(batch, nullptr);
                db->EndTransaction(nullptr);
            },
            [&] {
                raw.Exec("BEGIN");
                for (int i = 0; i < batches; ++i) raw.Exec(batch_sql);
                raw.Exec("COMMIT");
            });

    db->DropTable<TestStruct>(nullptr);
    db->CreateTable<TestStruct>(nullptr);
    db->BatchInsert(Samples(5000, 0), nullptr);
    const std::string select_sql = SelectSql<TestStruct, PgDialect>("");
    Compare("pg select 5000 (row)", rounds, 5000,
            [&] {
                if (db->Select<TestStruct>(nullptr).size() != 5000) std::exit(3);
            },
            [&] {
                PGresult* res = raw.Run(select_sql, PGRES_TUPLES_OK);
                size_t seen = 0;
                const int rows = PQntuples(res), cols = PQnfields(res);
                for (int r = 0; r < rows; ++r) {
                    for (int c = 0; c < cols; ++c) seen += PQgetvalue(res, r, c)[0] != '\0' ? 1 : 0;
                }
                PQclear(res);
                if (seen == 0) std::exit(3);
            });
    if (std::string("pg select 5000 (row)").find(g_only) != std::string::npos) {
        SelectParts parts;
        PGresult* res = raw.Run(select_sql, PGRES_TUPLES_OK);
        std::vector<const char*> row(static_cast<size_t>(PQnfields(res)));
        for (int r = 0; r < PQntuples(res); ++r) {
            for (int c = 0; c < PQnfields(res); ++c) row[c] = PQgetvalue(res, r, c);
            parts.Row(PQnfields(res), row.data());
        }
        PQclear(res);
        parts.Print(5000);
    }
    db->DropTable<TestStruct>(nullptr);
}

// The logger alone: one statement record, against copying the finished record's bytes.
void LoggerWorkload(int rounds) {
    quillet::Logger logger;
    const std::string sql = SqliteInsertWriter().InsertSql(Sample(7));
    const int records = 20000;
    std::string finished = "{\"c2\":\"db_sqlite\",\"sql\":\"" + sql + "\",\"level\":\"info\",\"msg\":\"execute sql\"}";
    std::string sink;
    sink.reserve(finished.size() + 1);
    Compare("logger record (op)", rounds, records,
            [&] {
                for (int i = 0; i < records; ++i) logger.LogField("sql", sql).LogInfo("execute sql");
            },
            [&] {
                for (int i = 0; i < records; ++i) {
                    sink.assign(finished);
                    sink.push_back('\n');
                }
            });
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 21;
    if (argc > 2) g_only = argv[2];
    quillet::SetOutput(nullptr);  // records are built, not written, as in the database suite
    std::printf("%-26s %12s %12s %8s\n", "workload", "layer us", "raw us", "ratio");
    SqliteWorkloads(rounds);
    TempDatabaseWorkload(rounds);
    PgWorkloads(rounds);
    LoggerWorkload(rounds);
    return 0;
}
