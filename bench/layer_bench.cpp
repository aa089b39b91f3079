// The layer's own cost. Each workload runs through three arms on the same connection, in
// alternating rounds of one run:
//   layer  DBAccess;
//   fair   a hand-written program doing the same job with the same libraries (fair_arm.h): the
//          same statement texts, log records and records, checked byte for byte and field by
//          field before anything is timed;
//   raw    the C API alone on the identical statement texts (SQLite's writes with their doubles
//          bound, as the layer runs them), building no records and writing no log: a lower bound.
// Each line gives the medians per operation (or row) and layer ÷ fair, the layer's own cost,
// and layer ÷ raw. Not a test: the figures depend on the machine.
//
//   layer_bench [rounds [workload-name-part]]
//   layer_bench --instructions [workload-name-part]   instructions per operation under callgrind
#include <libpq-fe.h>
#include <sqlite3.h>

#include <algorithm>
#include <any>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "database/db_access.h"
#include "db/temp_sqlite_db.h"
#include "db/test_records.h"
#include "fair_arm.h"
#include "harness.h"
#include "quillet/logger.h"

namespace {

using bench::Job;
using bench::Wanted;

// The rounds of the longest workloads: a quarter, odd, at least three.
int BigRounds(int rounds) { return std::max(3, rounds / 4) | 1; }

std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// A record with both lists filled: three elements and five loosely typed values, or `elements`
// of each.
TestStruct Sample(int k, int elements = -1) {
    TestStruct t;
    t.name = "trader " + std::to_string(k) + " O'Brien \"quoted\" 中文";
    t.age = 20 + k % 50;
    t.adult = k % 2 == 0;
    t.weight = 60.5 + k * 0.1;
    t.sex = k % 3 == 0 ? Sex::Female : Sex::Male;
    t.dt = 1640695519273241000 + k * 1000000000LL;
    t.birth = 19800101 + k % 28;
    if (elements < 0) {
        t.records = {{k, "first"}, {-k, "second \\ with \"quotes\""}, {k * 1000, "third"}};
        t.any_data = {k, 2.5 * k, std::string("text ") + std::to_string(k), true, int64_t{1} << 40};
        return t;
    }
    for (int j = 0; j < elements; ++j) {
        t.records.push_back({int64_t{k} * 1000 + j, "element " + std::to_string(j) + " of \"" + std::to_string(k) + "\""});
        switch (j % 5) {
            case 0: t.any_data.emplace_back(j); break;
            case 1: t.any_data.emplace_back(0.25 * j + k); break;
            case 2: t.any_data.emplace_back(std::string("item ") + std::to_string(j)); break;
            case 3: t.any_data.emplace_back(j % 2 == 0); break;
            default: t.any_data.emplace_back((int64_t{1} << 40) + j);
        }
    }
    return t;
}

std::vector<TestStruct> Samples(int count, int offset, int elements = -1) {
    std::vector<TestStruct> records;
    records.reserve(static_cast<size_t>(count));
    for (int k = 0; k < count; ++k) records.push_back(Sample(offset + k, elements));
    return records;
}

// Both writing arms sent the same statements and the layer and the fair arm logged the same.
void ExpectSameWrites(const std::string& name, const bench::Outputs& layer, const bench::Outputs& fair,
                      const bench::Outputs& raw) {
    bench::ExpectSame(name + ": statement texts", layer.statements, fair.statements);
    bench::ExpectSame(name + ": statement texts of the raw arm", fair.statements, raw.statements);
    bench::ExpectSame(name + ": log records", layer.log, fair.log);
}

void ExpectSameIds(const std::string& name, const std::vector<TestStruct>& layer, const std::vector<TestStruct>& fair) {
    for (size_t i = 0; i < layer.size(); ++i) {
        if (layer[i].id != fair[i].id) {
            std::fprintf(stderr, "layer_bench: %s: the assigned ids differ (record %zu: %lld and %lld)\n", name.c_str(), i,
                         static_cast<long long>(layer[i].id), static_cast<long long>(fair[i].id));
            std::exit(1);
        }
    }
}

// What the fixed work of writing costs on its own: both lists' JSON of each record, and
// escaping each statement into its log record. `times` repeats the set to make one round.
std::vector<std::pair<std::string, std::function<void()>>> WriteParts(std::vector<TestStruct> records,
                                                                      std::vector<std::string> statements, int times,
                                                                      const char* backend) {
    auto json = std::make_shared<fair::JsonLists>();
    auto logger = std::make_shared<quillet::Logger>();
    logger->LogField("c2", backend);
    auto log = std::make_shared<quillet::Logger>(logger->Clone());
    auto rows = std::make_shared<std::vector<TestStruct>>(std::move(records));
    auto texts = std::make_shared<std::vector<std::string>>(std::move(statements));
    return {{"json of both lists",
             [=] {
                 for (int n = 0; n < times; ++n) {
                     for (const TestStruct& t : *rows) {
                         json->Write(t.records);
                         json->Write(t.any_data);
                     }
                 }
             }},
            {"escaping the log text", [=] {
                 for (int n = 0; n < times; ++n) {
                     for (const std::string& sql : *texts) log->LogField("sql", sql).LogInfo("execute sql");
                 }
             }}};
}

// Of a select's result: the stored JSON texts of both lists, and the text its log record holds.
struct SelectTexts {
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

    // What reading and logging cost whoever does it: parsing both lists with RapidJSON into new
    // lists, and escaping the log text into its record.
    std::vector<std::pair<std::string, std::function<void()>>> Parts(const char* backend) const {
        auto self = std::make_shared<SelectTexts>(*this);
        auto json_lists = std::make_shared<fair::JsonLists>();
        auto logger = std::make_shared<quillet::Logger>();
        logger->LogField("c2", backend);
        auto log = std::make_shared<quillet::Logger>(logger->Clone());
        return {{"json of both lists",
                 [=] {
                     for (size_t k = 0; k + 1 < self->json.size(); k += 2) {
                         std::vector<TestSubStruct> records;
                         std::vector<std::any> values;
                         json_lists->Read(self->json[k].data(), self->json[k].size(), records);
                         json_lists->Read(self->json[k + 1].data(), self->json[k + 1].size(), values);
                     }
                 }},
                {"escaping the log text",
                 [=] { log->LogField("columns_value", self->log_text).LogInfo("select result"); }}};
    }
};

// The peak memory line of a select: the rise of the resident size over its size before.
void PrintPeaks(const std::string& name, const bench::Peak& layer, const bench::Peak& fair, const bench::Peak& raw) {
    if (!layer.ok || !fair.ok || !raw.ok) {
        bench::Note(name + ": the peak memory cannot be measured here (/proc/self/clear_refs)");
        return;
    }
    const double l = layer.peak_mb - layer.before_mb, f = fair.peak_mb - fair.before_mb, r = raw.peak_mb - raw.before_mb;
    std::printf("%-34s %-5s %11.1f %11.1f %11.1f %10.2f %10.2f\n", name.c_str(), "MB", l, f, r, l / f, l / r);
    std::printf("    resident MB before and at the peak: layer %.1f, %.1f; fair %.1f, %.1f; raw %.1f, %.1f\n",
                layer.before_mb, layer.peak_mb, fair.before_mb, fair.peak_mb, raw.before_mb, raw.peak_mb);
    std::printf("    minor faults of the first select and of the same select again: layer %ld, %ld (%.2f); "
                "fair %ld, %ld (%.2f)\n",
                layer.first_faults, layer.repeat_faults,
                static_cast<double>(layer.repeat_faults) / static_cast<double>(std::max(1L, layer.first_faults)),
                fair.first_faults, fair.repeat_faults,
                static_cast<double>(fair.repeat_faults) / static_cast<double>(std::max(1L, fair.first_faults)));
    std::fflush(stdout);
}

// Large selects, then small ones, on one handle in a process of its own that does nothing else
// (this program run again with kSettleMode): how far the resident size settles back.
constexpr int kSettleLarge = 10, kSettleSmall = 1000;
constexpr const char* kSettleMode = "--settle";

// In that process: `open` makes the handle.
bench::Settle SettleHere(const std::function<std::shared_ptr<DBAccess>()>& open) {
    return bench::MeasureSettle(
        [&] {
            const std::shared_ptr<DBAccess> db = open();
            return std::make_pair(std::function<void()>([db] { db->Select<TestStruct>(nullptr); }),
                                  std::function<void()>([db] { db->Select<TestStruct>("id <= 10", nullptr); }));
        },
        kSettleLarge, kSettleSmall);
}

void PrintSettle(const std::string& name, const char* side) {
    const bench::Settle s = bench::MeasureSettleFresh({kSettleMode, side, bench::RunDirectory()});
    if (!s.ok) {
        bench::Note(name + ": the resident memory cannot be measured here");
        return;
    }
    std::printf("%-34s %-5s %11.1f\n", name.c_str(), "MB", s.small_mb - s.before_mb);
    std::printf("    layer resident MB before, after %d selects of all rows, after %d of 10 rows: %.1f, %.1f, %.1f; "
                "after malloc_trim %.1f (%.1f over before); heap in use before and after: %.1f, %.1f\n",
                kSettleLarge, kSettleSmall, s.before_mb, s.large_mb, s.small_mb, s.trimmed_mb,
                s.trimmed_mb - s.before_mb, s.live_before_mb, s.live_small_mb);
    std::fflush(stdout);
}

// ---- The raw C calls -----------------------------------------------------------------------

void RawExec(sqlite3* db, const std::string& sql, int (*callback)(void*, int, char**, char**) = nullptr,
             void* arg = nullptr) {
    char* err = nullptr;
    if (sqlite3_exec(db, sql.c_str(), callback, arg, &err) != SQLITE_OK) {
        std::fprintf(stderr, "raw sqlite: %s\n", err != nullptr ? err : "?");
        std::exit(1);
    }
}

// A statement as the arms send it: its text, which is logged, and what is run, with the doubles
// bound to its parameters (SQLite; on PostgreSQL the text itself and none).
struct Sent {
    std::string text, run;
    std::vector<double> reals;
};

// The statement the hand-written arm built last, whose text is `text`.
template <class Fair>
Sent Built(const Fair& fair, const std::string& text) {
    return Sent{text, fair.RunText(), fair.Reals()};
}

// A statement with its parameters bound to reals in order, as the layer runs SQLite's writes.
void RawExec(sqlite3* db, const std::string& sql, const std::vector<double>& reals) {
    if (reals.empty()) return RawExec(db, sql);
    sqlite3_stmt* statement = nullptr;
    int rc = sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()) + 1, &statement, nullptr);
    for (int i = 1; rc == SQLITE_OK && i <= static_cast<int>(reals.size()); ++i) {
        rc = sqlite3_bind_double(statement, i, reals[static_cast<size_t>(i - 1)]);
    }
    if (rc == SQLITE_OK) {
        while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
        }
    }
    if (sqlite3_finalize(statement) != SQLITE_OK || (rc != SQLITE_OK && rc != SQLITE_DONE)) {
        std::fprintf(stderr, "raw sqlite: %s\n", sqlite3_errmsg(db));
        std::exit(1);
    }
}

// What the raw arm does with each row: take every column's text, as any reader must.
int TouchRow(void* arg, int count, char** values, char**) {
    size_t& seen = *static_cast<size_t*>(arg);
    for (int i = 0; i < count; ++i) seen += values[i] != nullptr ? 1 : 0;
    return 0;
}

int CollectTexts(void* arg, int count, char** values, char**) {
    static_cast<SelectTexts*>(arg)->Row(count, values);
    return 0;
}

PGresult* RawRun(PGconn* conn, const std::string& sql, ExecStatusType expected) {
    PGresult* res = PQexec(conn, sql.c_str());
    if (PQresultStatus(res) != expected) {
        std::fprintf(stderr, "raw pg: %s", PQresultErrorMessage(res));
        std::exit(1);
    }
    return res;
}

void RawExec(PGconn* conn, const std::string& sql) { PQclear(RawRun(conn, sql, PGRES_COMMAND_OK)); }

// ---- What the back ends' workloads differ by ---------------------------------------------------
//
// A back end provides
//   kFigures                              the figures and words it differs by (BackendFigures)
//   Open(logger, err)                     a handle of the layer (the benchmark's own, or a child's)
//   Unavailable(err)                      what happens when the first one cannot be opened
//   HandleOf(db)                          the layer's C handle, which the other arms share (and
//                                         which its hand-written arm and statement trace take)
//   Exec, Insert, Select, SelectForPeak, Texts
//                                         the raw arm: a statement without rows (a text, or a
//                                         Sent with its doubles bound), an insert (the
//                                         assigned id), a select (how many values it took), a
//                                         select in the peak's child, a select's texts
// and everything else is written once in Workloads, over the back end, its hand-written arm
// (fair_arm.h) and its statement trace (harness.h).

// One back end's figures and words.
struct BackendFigures {
    const char* name;      // the first word of its workloads' names
    const char* log_name;  // the c2 field of its log records
    bool cpu;              // also the client's CPU time (a server does part of the work)
    const char* begin;     // the raw arm's block
    const char* commit;
    int inserts, batches, updates;  // per round
};

struct SqliteSide {
    // 200 inserts per round inside one block on every arm: no sync per row.
    static constexpr BackendFigures kFigures{
        "sqlite", "db_sqlite", false, "BEGIN TRANSACTION;", "END TRANSACTION;", 200, 20, 200};
    static std::shared_ptr<DBAccess> Open(quillet::Logger& logger, std::string* err) {
        return DBAccess::CreateSQLite(bench::RunDirectory() + "/bench.db3", logger, err);
    }
    [[noreturn]] static void Unavailable(const std::string& err) {
        std::fprintf(stderr, "sqlite: %s\n", err.c_str());
        std::exit(1);
    }
    static sqlite3* HandleOf(DBAccess& db) { return db.sqlite->db.get(); }

    static void Exec(sqlite3* db, const std::string& sql) { RawExec(db, sql); }
    static void Exec(sqlite3* db, const Sent& sent) { RawExec(db, sent.run, sent.reals); }
    static int64_t Insert(sqlite3* db, const Sent& sent) {
        RawExec(db, sent.run, sent.reals);
        return sqlite3_last_insert_rowid(db);
    }
    static size_t Select(sqlite3* db, const std::string& sql) {
        size_t seen = 0;
        RawExec(db, sql, TouchRow, &seen);
        return seen;
    }
    static void SelectForPeak(sqlite3* db, const std::string& sql) { Select(db, sql); }
    static void Texts(sqlite3* db, const std::string& sql, SelectTexts& texts) { RawExec(db, sql, CollectTexts, &texts); }
};

struct PgSide {
    static constexpr BackendFigures kFigures{"pg", "db_postgres", true, "BEGIN", "COMMIT", 100, 10, 100};
    static std::shared_ptr<DBAccess> Open(quillet::Logger& logger, std::string* err) {
        return DBAccess::CreatePostgreSQL("127.0.0.1", "5432", Env("PGUSER"), Env("PGPASSWORD"), Env("PGDATABASE"),
                                          logger, err);
    }
    static void Unavailable(const std::string& err) { bench::Note("no PostgreSQL workloads: " + err); }
    // Every arm on the layer's own connection, so that one server process serves them all.
    static PGconn* HandleOf(DBAccess& db) { return db.pg->conn.get(); }

    static void Exec(PGconn* conn, const std::string& sql) { RawExec(conn, sql); }
    static void Exec(PGconn* conn, const Sent& sent) { RawExec(conn, sent.run); }
    static int64_t Insert(PGconn* conn, const Sent& sent) {
        PGresult* res = RawRun(conn, sent.run, PGRES_TUPLES_OK);
        const int64_t id = std::atoll(PQgetvalue(res, 0, 0));
        PQclear(res);
        return id;
    }
    static size_t Select(PGconn* conn, const std::string& sql) {
        PGresult* res = RawRun(conn, sql, PGRES_TUPLES_OK);
        size_t seen = 0;
        const int n = PQntuples(res), cols = PQnfields(res);
        for (int r = 0; r < n; ++r) {
            for (int c = 0; c < cols; ++c) seen += PQgetvalue(res, r, c)[0] != '\0' ? 1 : 0;
        }
        PQclear(res);
        return seen;
    }
    // The whole result is in memory once PQexec returns.
    static void SelectForPeak(PGconn* conn, const std::string& sql) { PQclear(RawRun(conn, sql, PGRES_TUPLES_OK)); }
    static void Texts(PGconn* conn, const std::string& sql, SelectTexts& texts) {
        PGresult* res = RawRun(conn, sql, PGRES_TUPLES_OK);
        std::vector<const char*> row(static_cast<size_t>(PQnfields(res)));
        for (int i = 0; i < PQntuples(res); ++i) {
            for (int c = 0; c < PQnfields(res); ++c) row[static_cast<size_t>(c)] = PQgetvalue(res, i, c);
            texts.Row(PQnfields(res), row.data());
        }
        PQclear(res);
    }
};

// ---- The workloads of a back end ---------------------------------------------------------------

template <class Side, class Fair, class Trace>
class Workloads {
public:
    explicit Workloads(int rounds) : rounds_(rounds) {}

    void Writes() {
        Insert();
        Batch();
        Update();
    }

    void Selects() {
        const int big = BigRounds(rounds_);
        Select(Name("select 5000 (row)"), 5000, -1, rounds_, false);
        Select(Name("select 1000 (row)"), 1000, -1, rounds_, false);
        Select(Name("select 10000 (row)"), 10000, -1, rounds_, false);
        Select(Name("select 100000 (row)"), 100000, -1, big, true);
        Select(Name("select lists of 0 (row)"), 1000, 0, rounds_, false);
        Select(Name("select lists of 10 (row)"), 1000, 10, rounds_, false);
        Select(Name("select lists of 100 (row)"), 1000, 100, rounds_, false);
        Select(Name("select lists of 1000 (row)"), 100, 1000, big, false);
        if (db_) db_->DropTable<TestStruct>(nullptr);
    }

private:
    static constexpr const BackendFigures& kFigures = Side::kFigures;

    static std::string Name(const char* workload) { return std::string(kFigures.name) + " " + workload; }

    // Whether the workload `name` runs (or, while listing, is noted). The back end is opened
    // for the first workload the command line names, so that a run without one of its workloads
    // never touches it (a PostgreSQL database another run may be using).
    bool Ready(const std::string& name) {
        if (!bench::Named(name)) return false;
        if (!tried_) {
            tried_ = true;
            std::string err;
            db_ = Side::Open(logger_, &err);
            if (!db_) {
                Side::Unavailable(err);
                return false;
            }
            handle_ = Side::HandleOf(*db_);
            fair_ = std::make_unique<Fair>(handle_);
            trace_ = std::make_unique<Trace>(handle_);
        }
        return db_ != nullptr && bench::Wanted(name);
    }

    void Reset() {
        db_->DropTable<TestStruct>(nullptr);
        db_->CreateTable<TestStruct>(nullptr);
    }

    // A fresh table holding `rows` records, sent without the layer.
    void Load(int rows, int elements) {
        Reset();
        Side::Exec(handle_, kFigures.begin);
        for (int at = 0; at < rows; at += 1000) {
            const std::string& text = fair_->BatchInsertText(Samples(std::min(1000, rows - at), at, elements));
            Side::Exec(handle_, Built(*fair_, text));
        }
        Side::Exec(handle_, kFigures.commit);
    }

    void Insert() {
        const std::string name = Name("insert (op)");
        if (!Ready(name)) return;
        // A round's inserts inside one block on every arm; the arms store the assigned ids in
        // their own copies of the records, reused round after round.
        const int per_round = kFigures.inserts;
        std::vector<TestStruct> layer_rows = Samples(per_round, 0), fair_rows = layer_rows;
        std::vector<std::string> raw_sql;
        std::vector<Sent> raw_sent;
        for (const TestStruct& t : layer_rows) {
            raw_sql.push_back(fair_->InsertText(t));
            raw_sent.push_back(Built(*fair_, raw_sql.back()));
        }
        auto layer = [&] {
            db_->BeginTransaction(nullptr);
            for (TestStruct& t : layer_rows) db_->Insert(t, nullptr);
            db_->EndTransaction(nullptr);
        };
        auto fair = [&] {
            fair_->Begin();
            for (TestStruct& t : fair_rows) fair_->Insert(t);
            fair_->End();
        };
        auto raw = [&] {
            Side::Exec(handle_, kFigures.begin);
            int64_t id = 0;
            for (const Sent& sent : raw_sent) id += Side::Insert(handle_, sent);
            Side::Exec(handle_, kFigures.commit);
            if (id == 0) std::exit(2);
        };
        Reset();
        const bench::Outputs l = bench::Capture(trace_.get(), layer);
        Reset();
        const bench::Outputs f = bench::Capture(trace_.get(), fair);
        Reset();
        const bench::Outputs r = bench::Capture(trace_.get(), raw);
        ExpectSameWrites(name, l, f, r);
        ExpectSameIds(name, layer_rows, fair_rows);
        bench::Run(Job{name, static_cast<double>(per_round), rounds_, kFigures.cpu, layer, fair, raw,
                       WriteParts(layer_rows, raw_sql, 1, kFigures.log_name)});
    }

    void Batch() {
        const std::string name = Name("batch of 100 (op)");
        if (!Ready(name)) return;
        const std::vector<TestStruct> batch = Samples(100, 1000);
        const std::string batch_sql = fair_->BatchInsertText(batch);
        const Sent batch_sent = Built(*fair_, batch_sql);
        const int batches = kFigures.batches;
        auto layer = [&] {
            db_->BeginTransaction(nullptr);
            for (int i = 0; i < batches; ++i) db_->BatchInsert(batch, nullptr);
            db_->EndTransaction(nullptr);
        };
        auto fair = [&] {
            fair_->Begin();
            for (int i = 0; i < batches; ++i) fair_->BatchInsert(batch);
            fair_->End();
        };
        auto raw = [&] {
            Side::Exec(handle_, kFigures.begin);
            for (int i = 0; i < batches; ++i) Side::Exec(handle_, batch_sent);
            Side::Exec(handle_, kFigures.commit);
        };
        Reset();
        ExpectSameWrites(name, bench::Capture(trace_.get(), layer), bench::Capture(trace_.get(), fair),
                         bench::Capture(trace_.get(), raw));
        bench::Run(Job{name, static_cast<double>(batches), rounds_, kFigures.cpu, layer, fair, raw,
                       WriteParts(batch, {batch_sql}, batches, kFigures.log_name)});
    }

    void Update() {
        const std::string name = Name("update (op)");
        if (!Ready(name)) return;
        // Rows 1 to per_round take new values, the same every round.
        const int per_round = kFigures.updates;
        Load(per_round, -1);
        std::vector<TestStruct> rows = Samples(per_round, 500);
        for (int i = 0; i < per_round; ++i) rows[static_cast<size_t>(i)].id = i + 1;
        std::vector<std::string> raw_sql;
        std::vector<Sent> raw_sent;
        for (const TestStruct& t : rows) {
            raw_sql.push_back(fair_->UpdateText(t));
            raw_sent.push_back(Built(*fair_, raw_sql.back()));
        }
        auto layer = [&] {
            db_->BeginTransaction(nullptr);
            for (const TestStruct& t : rows) db_->Update(t, nullptr);
            db_->EndTransaction(nullptr);
        };
        auto fair = [&] {
            fair_->Begin();
            for (const TestStruct& t : rows) fair_->Update(t);
            fair_->End();
        };
        auto raw = [&] {
            Side::Exec(handle_, kFigures.begin);
            for (const Sent& sent : raw_sent) Side::Exec(handle_, sent);
            Side::Exec(handle_, kFigures.commit);
        };
        ExpectSameWrites(name, bench::Capture(trace_.get(), layer), bench::Capture(trace_.get(), fair),
                         bench::Capture(trace_.get(), raw));
        bench::Run(Job{name, static_cast<double>(per_round), rounds_, kFigures.cpu, layer, fair, raw,
                       WriteParts(rows, raw_sql, 1, kFigures.log_name)});
    }

    void Select(const std::string& name, int rows, int elements, int rounds, bool memory) {
        if (!Ready(name)) return;
        Load(rows, elements);
        const auto expected = static_cast<size_t>(rows);
        const std::string select_sql = Fair::kSelectText;
        std::vector<TestStruct> layer_records, fair_records;
        auto layer = [&] {
            layer_records = db_->Select<TestStruct>(nullptr);
            if (layer_records.size() != expected) std::exit(3);
        };
        auto fair = [&] {
            fair_records = fair_->Select();
            if (fair_records.size() != expected) std::exit(3);
        };
        auto raw = [&] {
            if (Side::Select(handle_, select_sql) == 0) std::exit(3);
        };
        const bench::Outputs l = bench::Capture(trace_.get(), layer);
        const bench::Outputs f = bench::Capture(trace_.get(), fair);
        const bench::Outputs r = bench::Capture(trace_.get(), raw);
        bench::ExpectSame(name + ": statement texts", l.statements, f.statements);
        bench::ExpectSame(name + ": statement texts of the raw arm", f.statements, r.statements);
        bench::ExpectSame(name + ": log records", l.log, f.log);
        bench::ExpectSameRecords(name, layer_records, fair_records);
        SelectTexts texts;
        Side::Texts(handle_, select_sql, texts);
        Job job{name, static_cast<double>(rows), rounds, kFigures.cpu, layer, fair, raw, texts.Parts(kFigures.log_name)};
        job.faults = true;
        bench::Run(job);
        if (!memory || bench::g_mode != bench::Mode::kTime) return;
        // Each arm in a child of its own, on a handle of its own opened before the measurement.
        layer_records.clear();
        layer_records.shrink_to_fit();
        fair_records.clear();
        fair_records.shrink_to_fit();
        auto open = [] {
            quillet::Logger logger;
            std::string err;
            std::shared_ptr<DBAccess> db = Side::Open(logger, &err);
            if (!db) _exit(1);
            return db;
        };
        const bench::Peak lp = bench::MeasurePeak([&] {
            const std::shared_ptr<DBAccess> db = open();
            return std::function<void()>([db] { db->Select<TestStruct>(nullptr); });
        });
        const bench::Peak fp = bench::MeasurePeak([&] {
            const std::shared_ptr<DBAccess> db = open();
            auto arm = std::make_shared<Fair>(Side::HandleOf(*db));
            return std::function<void()>([db, arm] { arm->Select(); });
        });
        const bench::Peak rp = bench::MeasurePeak([&] {
            const std::shared_ptr<DBAccess> db = open();
            return std::function<void()>([db, select_sql] { Side::SelectForPeak(Side::HandleOf(*db), select_sql); });
        });
        PrintPeaks(Name("select 100000 peak (MB)"), lp, fp, rp);
        PrintSettle(Name("settled after large (MB)"), kFigures.name);
    }

    int rounds_;
    bool tried_ = false;  // whether the back end was opened, or tried
    quillet::Logger logger_;
    std::shared_ptr<DBAccess> db_;
    decltype(Side::HandleOf(std::declval<DBAccess&>())) handle_ = nullptr;
    std::unique_ptr<Fair> fair_;
    std::unique_ptr<Trace> trace_;
};

// The temporary database with the forty server tables, opened, filled and removed.
void TempDatabaseWorkload(int rounds) {
    const std::string name = "sqlite 40 tables (op)";
    if (!Wanted(name)) return;
    const fair::ServerTablesSql& sql = fair::SqliteServerTables();
    int made = 0;
    auto next_path = [&](const char* arm) {
        return bench::RunDirectory() + "/" + arm + "_" + std::to_string(made++) + ".db3";
    };
    auto layer = [&] {
        quillet::Logger caller;
        std::string err;
        TempSqliteDb temp = CreateTempSqliteDb(caller, &err);
        if (!temp.db) std::exit(4);
    };
    auto fair = [&] { fair::CreateAndRemoveServerDb(next_path("fair")); };
    auto raw = [&] {
        const std::string path = next_path("raw");
        sqlite3* db = nullptr;
        sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
        for (const std::string& drop : sql.drops) RawExec(db, drop);
        RawExec(db, "BEGIN TRANSACTION;");
        for (const std::string& create : sql.creates) RawExec(db, create);
        RawExec(db, "END TRANSACTION;");
        sqlite3_close(db);
        std::filesystem::remove(path);
    };
    bench::SqliteOpenTrace trace;
    const bench::Outputs l = bench::Capture(&trace, layer);
    ExpectSameWrites(name, l, bench::Capture(&trace, fair), bench::Capture(&trace, raw));
    bench::Run(Job{name, 1, rounds, false, layer, fair, raw, {}});
}

// ---- The logger alone ------------------------------------------------------------------------

// One log record written by hand: the same JSON text, each string escaped as the logger does.
void AppendJsonString(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    size_t run = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(text.data() + run, i - run);
        run = i + 1;
        out += '\\';
        switch (c) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '\b': out += 'b'; break;
            case '\f': out += 'f'; break;
            case '\n': out += 'n'; break;
            case '\r': out += 'r'; break;
            case '\t': out += 't'; break;
            default:
                out += "u00";
                out += kHex[c >> 4];
                out += kHex[c & 0xf];
        }
    }
    out.append(text.data() + run, text.size() - run);
    out += '"';
}

void LoggerWorkload(int rounds) {
    const std::string name = "logger record (op)";
    if (!Wanted(name)) return;
    TestStruct sample = Sample(7);
    const std::string sql = fair::Sqlite(nullptr).InsertText(sample);
    quillet::Logger caller;
    caller.LogField("c2", "db_sqlite");
    quillet::Logger logger = caller.Clone();
    const int records = 20000;
    std::string record;
    std::ostream* out = nullptr;  // where the hand-written records go: nowhere, like the logger's
    auto write = [&] {
        record.clear();
        record += "{\"c2\":\"db_sqlite\",\"sql\":";
        AppendJsonString(record, sql);
        record += ",\"level\":\"info\",\"msg\":\"execute sql\"}\n";
        if (out != nullptr) out->write(record.data(), static_cast<std::streamsize>(record.size()));
    };
    const bench::Outputs l = bench::Capture(nullptr, [&] { logger.LogField("sql", sql).LogInfo("execute sql"); });
    std::ostringstream captured;
    out = &captured;
    write();
    out = nullptr;
    bench::ExpectSame(name + ": log records", l.log, captured.str());
    const std::string finished = captured.str();
    std::string sink;
    sink.reserve(finished.size());
    bench::Run(Job{name, records, rounds, false,
                   [&] {
                       for (int i = 0; i < records; ++i) logger.LogField("sql", sql).LogInfo("execute sql");
                   },
                   [&] {
                       for (int i = 0; i < records; ++i) write();
                   },
                   [&] {
                       for (int i = 0; i < records; ++i) sink.assign(finished);
                   },
                   {}});
}

// The settle measurement's own process: layer_bench --settle side run-directory fd.
template <class Side>
int SettleMain(const std::string& directory, int fd) {
    bench::UseRunDirectory(directory);
    quillet::SetOutput(nullptr);
    bench::SendSettle(fd, SettleHere([] {
        quillet::Logger logger;
        std::string err;
        std::shared_ptr<DBAccess> db = Side::Open(logger, &err);
        if (!db) std::exit(1);
        return db;
    }));
    return 0;
}

int Usage(const std::string& problem) {
    std::fprintf(stderr, "layer_bench: %s\nusage: layer_bench [rounds [workload-name-part]]\n       layer_bench --instructions [workload-name-part]\n", problem.c_str());
    return 2;
}

// Every workload in order, through bench::Run (which times, lists or counts them).
void RunWorkloads(int rounds) {
    {
        Workloads<SqliteSide, fair::Sqlite, bench::SqliteTrace> sqlite(rounds);
        sqlite.Writes();
        sqlite.Selects();
    }
    TempDatabaseWorkload(rounds);
    {
        Workloads<PgSide, fair::Pg, bench::PgTrace> pg(rounds);
        pg.Writes();
        pg.Selects();
    }
    LoggerWorkload(rounds);
}

// layer_bench --instructions [workload-name-part]: each workload in a process of its own under
// callgrind (kCountMode and the workload's whole name).
constexpr const char* kInstructionsMode = "--instructions";
constexpr const char* kCountMode = "--count-instructions";

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::string(argv[1]) == kSettleMode) {
        const int fd = std::atoi(argv[4]);
        return std::string(argv[2]) == SqliteSide::kFigures.name ? SettleMain<SqliteSide>(argv[3], fd)
                                                               : SettleMain<PgSide>(argv[3], fd);
    }
    if (argc > 1 && (std::string(argv[1]) == kInstructionsMode || std::string(argv[1]) == kCountMode)) {
        const bool child = std::string(argv[1]) == kCountMode;
        if (argc > 3 || (child && argc != 3)) return Usage("too many arguments");
        bench::g_only = argc > 2 ? argv[2] : "";
        bench::g_mode = child ? bench::Mode::kCount : bench::Mode::kList;
        bench::RunDirectory();
        quillet::SetOutput(nullptr);
        RunWorkloads(1);
        if (child) return 0;
        if (bench::Listed().empty()) return Usage("no workload's name holds \"" + bench::g_only + "\"");
        bench::g_mode = bench::Mode::kTime;
        return bench::CountInstructions(bench::Listed(), kCountMode);
    }
    if (argc > 3) return Usage("too many arguments");
    const std::optional<int> rounds_given = argc > 1 ? bench::ParseRounds(argv[1]) : std::optional<int>(21);
    if (!rounds_given) return Usage("the round count \"" + std::string(argv[1]) + "\" is not a positive number");
    const int rounds = *rounds_given;
    if (argc > 2) bench::g_only = argv[2];
    bench::RunDirectory();
    quillet::SetOutput(nullptr);  // records are built, not written, as in the database suite
    std::printf("%d alternating rounds (%d for the 100 000-row selects and the 1000-element lists); SQLite %s, libpq %d\n",
                rounds, BigRounds(rounds), sqlite3_libversion(), PQlibVersion());
    bench::PrintHeader();
    RunWorkloads(rounds);
    return 0;
}
